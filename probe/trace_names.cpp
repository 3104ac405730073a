#include "probe/trace_names.h"

#include <algorithm>

#include "probe/resolver_settings.h"
#include "probe/trace_engine.h"

namespace Pinger {

std::chrono::milliseconds TraceNames::ResolverPatience() {
    return ResolverSettings::Read().Patience();
}

TraceNames::TraceNames(const IpAddress& target, bool asked, std::chrono::milliseconds patience,
                       TraceNetwork& network, TraceEngine& engine, TraceLines& lines)
    : target_(target),
      asked_(asked && !target.IsNone()),
      patience_(patience),
      network_(network),
      engine_(engine),
      lines_(lines) {}

void TraceNames::AskNetworks(std::string zone) {
    networks_.emplace(network_, std::move(zone), patience_);
}

void TraceNames::Start() {
    if (asked_) {
        network_.LookUp(TargetKey, target_);
        pending_.push_back({TargetKey, network_.Now() + patience_});
    }
}

void TraceNames::Ask(Clock::time_point now) {
    while (const auto lookup = engine_.NextLookup()) {
        if (networks_) {
            networks_->Start(lookup->hop, lookup->address, now);
        }
        if (asked_ && lookup->address == target_) {
            if (targetName_) {
                HopNamed(lookup->hop, *targetName_);
            } else {
                awaitingTarget_.push_back(lookup->hop);
            }
            continue;
        }
        network_.LookUp(lookup->hop, lookup->address);
        pending_.push_back({lookup->hop, now + patience_});
    }
}

Clock::time_point TraceNames::Until(Clock::time_point until) const {
    for (const Pending& name : pending_) {
        until = std::min(until, name.giveUpAt);
    }
    return networks_ ? networks_->Until(until) : until;
}

void TraceNames::Overslept(Clock::duration late) {
    for (Pending& name : pending_) {
        name.giveUpAt += late;
    }
    if (networks_) {
        networks_->Overslept(late);
    }
}

void TraceNames::Take(std::vector<NameAnswer> names, std::vector<NameAnswer> texts,
                      Clock::time_point now) {
    // Networks first: a name held for its hop's network goes once that is over.
    if (networks_) {
        for (NetworkLookups::Done& done : networks_->Take(texts, now)) {
            Networked(done.key, std::move(done.network));
        }
    }
    for (NameAnswer& answer : names) {
        const auto asked = std::find_if(pending_.begin(), pending_.end(),
                                        [&](const Pending& p) { return p.key == answer.key; });
        if (asked == pending_.end()) {
            continue;  // given up already: the line went out without it
        }
        pending_.erase(asked);
        Named(answer.key, std::move(answer.name));
    }
    // A name not come within the resolver's own time is not coming: the line goes without.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->giveUpAt <= now) {
            const std::int32_t key = it->key;
            it = pending_.erase(it);
            Named(key, std::string());
        } else {
            ++it;
        }
    }
}

void TraceNames::Networked(std::int32_t hop, std::optional<HopNetwork> network) {
    if (network) {
        engine_.Networked(hop, std::move(*network));
    }
    const auto held = std::find_if(heldNames_.begin(), heldNames_.end(),
                                   [&](const auto& h) { return h.first == hop; });
    if (held != heldNames_.end()) {
        std::string name = std::move(held->second);
        heldNames_.erase(held);
        engine_.Named(hop, std::move(name));
    }
}

void TraceNames::HopNamed(std::int32_t hop, std::string name) {
    if (networks_ && networks_->Pending(hop)) {
        heldNames_.emplace_back(hop, std::move(name));
    } else {
        engine_.Named(hop, std::move(name));
    }
}

void TraceNames::Named(std::int32_t key, std::string name) {
    if (key != TargetKey) {
        HopNamed(key, std::move(name));
        return;
    }
    targetName_ = std::move(name);
    lines_.TargetNamed(*targetName_);
    for (const std::int32_t hop : awaitingTarget_) {
        HopNamed(hop, *targetName_);
    }
    awaitingTarget_.clear();
}

}  // namespace Pinger
