#include "probe/network_lookups.h"

#include <algorithm>

namespace Pinger {

NetworkLookups::NetworkLookups(TraceNetwork& network, std::string zone,
                               std::chrono::milliseconds patience)
    : network_(network), zone_(std::move(zone)), patience_(patience) {}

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
    pending_.push_back({key, now + patience_, std::nullopt});
    return true;
}

bool NetworkLookups::Pending(std::int32_t key) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const Lookup& p) { return p.key == key; });
}

std::vector<NetworkLookups::Done> NetworkLookups::Take(const std::vector<NameAnswer>& texts,
                                                       Clock::time_point now) {
    std::vector<Done> done;
    for (const NameAnswer& text : texts) {
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const Lookup& p) { return p.key == text.key; });
        if (it == pending_.end()) {
            continue;  // given up already
        }
        if (!it->origin) {
            if (const auto origin = As::ReadOrigin(text.name)) {
                it->origin = origin;
                network_.LookUpText(it->key, As::HolderQuery(origin->asn, Zone()));
                continue;
            }
            done.push_back({it->key, std::nullopt});
        } else {
            done.push_back(
                {it->key, HopNetwork{it->origin->asn, it->origin->prefix,
                                     As::ReadHolder(text.name).value_or(std::string())}});
        }
        pending_.erase(it);
    }
    // Not known within the resolver's own time: it goes with what came of it.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->giveUpAt > now) {
            ++it;
            continue;
        }
        std::optional<HopNetwork> known;
        if (it->origin) {
            known = HopNetwork{it->origin->asn, it->origin->prefix, {}};
        }
        done.push_back({it->key, std::move(known)});
        it = pending_.erase(it);
    }
    return done;
}

Clock::time_point NetworkLookups::Until(Clock::time_point until) const {
    for (const Lookup& p : pending_) {
        until = std::min(until, p.giveUpAt);
    }
    return until;
}

void NetworkLookups::Overslept(Clock::duration late) {
    for (Lookup& p : pending_) {
        p.giveUpAt += late;
    }
}

}  // namespace Pinger
