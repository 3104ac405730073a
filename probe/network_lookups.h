#pragma once

// Each address's network (its origin AS, then the AS's holder) from the DNS TXT records of an
// IP-to-AS service, asked over a TraceNetwork under the caller's keys. A lookup is given up at
// the resolver's own time from its start, with what came of it by then.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe/as_query.h"
#include "probe/ip_address.h"
#include "probe/trace_network.h"
#include "probe/trace_outcome.h"

namespace Pinger {

class NetworkLookups {
  public:
    // `zone` empty: the public service, never asked about an address that is not global
    // unicast.
    NetworkLookups(TraceNetwork& network, std::string zone, std::chrono::milliseconds patience);

    // Starts `key`'s lookup, unless `address` may not be asked; says whether it started.
    bool Start(std::int32_t key, const IpAddress& address, Clock::time_point now);
    bool Pending(std::int32_t key) const;
    bool Empty() const { return pending_.empty(); }

    // A lookup over: its key and what is known (nothing: no network to show).
    struct Done {
        std::int32_t key;
        std::optional<HopNetwork> network;
    };
    // Takes the TXT records that came, then gives up those whose time has passed at `now`.
    std::vector<Done> Take(const std::vector<NameAnswer>& texts, Clock::time_point now);

    // `until`, or earlier when a lookup is given up before then.
    Clock::time_point Until(Clock::time_point until) const;
    // The process did not run for `late`, nor did the lookups: their time moves on as much.
    void Overslept(Clock::duration late);

  private:
    struct Lookup {
        std::int32_t key;
        Clock::time_point giveUpAt;
        std::optional<As::Origin> origin;  // once its first record came
    };
    std::string_view Zone() const;

    TraceNetwork& network_;
    std::string zone_;
    std::chrono::milliseconds patience_;
    std::vector<Lookup> pending_;
};

}  // namespace Pinger
