#include "probe/trace_names.h"

#include <algorithm>

#include "probe/trace_engine.h"

namespace Pinger {

namespace {

// A wait that ends this much later than it was due means the process was not running.
constexpr std::chrono::milliseconds Overslept{100};

}  // namespace

void NameWaits::Asked(std::int32_t key, Clock::time_point now) {
    pending_.push_back({key, now + patience_});
}

Clock::time_point NameWaits::Until(Clock::time_point until) const {
    for (const Pending& name : pending_) {
        until = std::min(until, name.giveUpAt);
    }
    return until;
}

void NameWaits::Woke(Clock::time_point due, Clock::time_point woke) {
    const auto late = woke - due;
    if (late <= Overslept) {
        return;
    }
    for (Pending& name : pending_) {
        name.giveUpAt += late;
    }
}

std::vector<NameAnswer> NameWaits::Take(std::vector<NameAnswer> names, Clock::time_point now) {
    std::vector<NameAnswer> settled;
    for (NameAnswer& answer : names) {
        const auto asked = std::find_if(pending_.begin(), pending_.end(),
                                        [&](const Pending& p) { return p.key == answer.key; });
        if (asked == pending_.end()) {
            continue;  // given up already: the line went out without it
        }
        pending_.erase(asked);
        settled.push_back(std::move(answer));
    }
    // A name not come within the resolver's own time is not coming: the line goes without.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->giveUpAt <= now) {
            settled.push_back({it->key, std::string()});
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return settled;
}

TraceNames::TraceNames(const IpAddress& target, bool asked, std::chrono::milliseconds patience,
                       TraceNetwork& network, TraceEngine& engine, TraceLines& lines)
    : target_(target),
      asked_(asked && !target.IsNone()),
      network_(network),
      engine_(engine),
      lines_(lines),
      waits_(patience) {}

void TraceNames::Start() {
    if (asked_) {
        network_.LookUp(TargetKey, target_);
        waits_.Asked(TargetKey, network_.Now());
    }
}

void TraceNames::Ask(Clock::time_point now) {
    while (const auto lookup = engine_.NextLookup()) {
        if (asked_ && lookup->address == target_) {
            if (targetName_) {
                engine_.Named(lookup->hop, *targetName_);
            } else {
                awaitingTarget_.push_back(lookup->hop);
            }
            continue;
        }
        network_.LookUp(lookup->hop, lookup->address);
        waits_.Asked(lookup->hop, now);
    }
}

void TraceNames::Take(std::vector<NameAnswer> names, Clock::time_point now) {
    for (NameAnswer& name : waits_.Take(std::move(names), now)) {
        Named(name.key, std::move(name.name));
    }
}

void TraceNames::Named(std::int32_t key, std::string name) {
    if (key != TargetKey) {
        engine_.Named(key, std::move(name));
        return;
    }
    targetName_ = std::move(name);
    lines_.TargetNamed(*targetName_);
    for (const std::int32_t hop : awaitingTarget_) {
        engine_.Named(hop, *targetName_);
    }
    awaitingTarget_.clear();
}

}  // namespace Pinger
