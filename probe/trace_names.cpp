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

NetworkLookups::NetworkLookups(TraceNetwork& network, std::string zone,
                               std::chrono::milliseconds patience)
    : network_(network), zone_(std::move(zone)), waits_(patience) {}

std::string_view NetworkLookups::Zone() const {
    return zone_.empty() ? As::PublicZone : std::string_view(zone_);
}

bool NetworkLookups::Start(std::int32_t key, const IpAddress& address, Clock::time_point now) {
    // The public service never hears of an address that is not global unicast: private,
    // documentation and benchmark ranges stay here.
    if (address.IsNone() || (zone_.empty() && !As::IsAskable(address)) || Pending(key)) {
        return false;
    }
    network_.LookUpText(key, As::OriginQuery(address, Zone()));
    waits_.Asked(key, now);
    lookups_.push_back({key, std::nullopt});
    return true;
}

bool NetworkLookups::Pending(std::int32_t key) const {
    return std::any_of(lookups_.begin(), lookups_.end(),
                       [&](const Lookup& l) { return l.key == key; });
}

std::vector<NetworkLookups::Done> NetworkLookups::Take(std::vector<NameAnswer> texts,
                                                       Clock::time_point now) {
    // An origin record asks the holder's, still within the first record's time; every other
    // record, and every lookup given up, settles its lookup.
    std::vector<NameAnswer> settling;
    for (NameAnswer& text : texts) {
        const auto it = std::find_if(lookups_.begin(), lookups_.end(),
                                     [&](const Lookup& l) { return l.key == text.key; });
        if (it == lookups_.end()) {
            continue;  // given up already
        }
        if (!it->origin) {
            if (const auto origin = As::ReadOrigin(text.name)) {
                it->origin = origin;
                network_.LookUpText(it->key, As::HolderQuery(origin->asn, Zone()));
                continue;
            }
        }
        settling.push_back(std::move(text));
    }
    std::vector<Done> done;
    for (const NameAnswer& settled : waits_.Take(std::move(settling), now)) {
        const auto it = std::find_if(lookups_.begin(), lookups_.end(),
                                     [&](const Lookup& l) { return l.key == settled.key; });
        if (it == lookups_.end()) {
            continue;
        }
        std::optional<HopNetwork> known;
        if (it->origin) {
            known = HopNetwork{it->origin->asn, it->origin->prefix,
                               As::ReadHolder(settled.name).value_or(std::string())};
        }
        done.push_back({it->key, std::move(known)});
        lookups_.erase(it);
    }
    return done;
}

TraceNames::TraceNames(const IpAddress& target, bool asked, std::chrono::milliseconds patience,
                       TraceNetwork& network, TraceEngine& engine, TraceLines& lines)
    : target_(target),
      asked_(asked && !target.IsNone()),
      patience_(patience),
      network_(network),
      engine_(engine),
      lines_(lines),
      waits_(patience) {}

void TraceNames::AskNetworks(std::string zone) {
    networks_.emplace(network_, std::move(zone), patience_);
}

void TraceNames::Start() {
    if (asked_) {
        network_.LookUp(TargetKey, target_);
        waits_.Asked(TargetKey, network_.Now());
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
        waits_.Asked(lookup->hop, now);
    }
}

Clock::time_point TraceNames::Until(Clock::time_point until) const {
    until = waits_.Until(until);
    return networks_ ? networks_->Until(until) : until;
}

void TraceNames::Woke(Clock::time_point due, Clock::time_point woke) {
    waits_.Woke(due, woke);
    if (networks_) {
        networks_->Woke(due, woke);
    }
}

void TraceNames::Take(std::vector<NameAnswer> names, std::vector<NameAnswer> texts,
                      Clock::time_point now) {
    // Networks first: a name held for its hop's network goes once that is over.
    if (networks_) {
        for (NetworkLookups::Done& done : networks_->Take(std::move(texts), now)) {
            Networked(done.key, std::move(done.network));
        }
    }
    for (NameAnswer& name : waits_.Take(std::move(names), now)) {
        Named(name.key, std::move(name.name));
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
