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
    networks_ = true;
    zone_ = std::move(zone);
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
            StartNetwork(lookup->hop, lookup->address, now);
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
    for (const PendingNetwork& network : pendingNetworks_) {
        until = std::min(until, network.giveUpAt);
    }
    return until;
}

void TraceNames::Overslept(Clock::duration late) {
    for (Pending& name : pending_) {
        name.giveUpAt += late;
    }
    for (PendingNetwork& network : pendingNetworks_) {
        network.giveUpAt += late;
    }
}

void TraceNames::Take(std::vector<NameAnswer> names, std::vector<NameAnswer> texts,
                      Clock::time_point now) {
    for (const NameAnswer& text : texts) {
        TakeText(text);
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
    // A network not known within the same time goes with what came of it.
    for (auto it = pendingNetworks_.begin(); it != pendingNetworks_.end();) {
        if (it->giveUpAt <= now) {
            const std::int32_t hop = it->hop;
            std::optional<HopNetwork> known;
            if (it->origin) {
                known = HopNetwork{it->origin->asn, it->origin->prefix, {}};
            }
            it = pendingNetworks_.erase(it);
            Networked(hop, std::move(known));
        } else {
            ++it;
        }
    }
}

void TraceNames::StartNetwork(std::int32_t hop, const IpAddress& address, Clock::time_point now) {
    // The public service never hears of an address that is not global unicast: private,
    // documentation and benchmark ranges stay here.
    if (zone_.empty() && !As::IsAskable(address)) {
        return;
    }
    network_.LookUpText(hop, As::OriginQuery(address, zone_.empty() ? As::PublicZone : zone_));
    pendingNetworks_.push_back({hop, now + patience_, std::nullopt});
}

void TraceNames::TakeText(const NameAnswer& text) {
    const auto it = std::find_if(pendingNetworks_.begin(), pendingNetworks_.end(),
                                 [&](const PendingNetwork& p) { return p.hop == text.key; });
    if (it == pendingNetworks_.end()) {
        return;  // given up already
    }
    const std::int32_t hop = it->hop;
    if (!it->origin) {
        if (const auto origin = As::ReadOrigin(text.name)) {
            it->origin = origin;
            network_.LookUpText(
                hop, As::HolderQuery(origin->asn, zone_.empty() ? As::PublicZone : zone_));
            return;
        }
        pendingNetworks_.erase(it);
        Networked(hop, std::nullopt);
        return;
    }
    HopNetwork known{it->origin->asn, it->origin->prefix,
                     As::ReadHolder(text.name).value_or(std::string())};
    pendingNetworks_.erase(it);
    Networked(hop, std::move(known));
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
    const bool networkAsked = std::any_of(pendingNetworks_.begin(), pendingNetworks_.end(),
                                          [&](const PendingNetwork& p) { return p.hop == hop; });
    if (networkAsked) {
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
