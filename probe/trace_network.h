#pragma once

// What the trace loop needs of the world: a clock, a socket for probes, reverse lookups and a
// stop. The system's form is SystemTraceNetwork; tests script one.

#include <cstdint>
#include <string>
#include <vector>

#include "probe/clock.h"
#include "probe/ip_address.h"
#include "probe/probe_answer.h"

namespace Pinger {

// A finished reverse lookup: the key it was started with and the name as shown.
struct NameAnswer {
    std::int32_t key = 0;
    std::string name;
};

// What came while the loop waited.
struct TraceNews {
    std::vector<ProbeAnswer> answers;  // each names its probe
    std::vector<NameAnswer> names;
    // Finished TXT lookups: the key and the record's text (empty: none).
    std::vector<NameAnswer> texts;
    // Every answer that reached the host before this time is among `answers` (or was handed
    // over before): a deadline up to here can be judged.
    Clock::time_point readUpTo;
};

class TraceNetwork {
  public:
    virtual ~TraceNetwork() = default;
    virtual Clock::time_point Now() = 0;
    // The sequence of the first probe (TTL 1); later ones follow it.
    virtual std::uint16_t FirstSequence() = 0;
    // Puts one probe on the wire without waiting; answers read meanwhile come with Wait.
    virtual ProbeSent Send(std::int32_t ttl, std::uint16_t sequence) = 0;
    // Starts the reverse lookup of `address`; its answer comes with Wait under `key`.
    virtual void LookUp(std::int32_t key, const IpAddress& address) = 0;
    // Starts the TXT lookup of `name`; its answer comes with Wait, among the texts, under
    // `key`. A network that asks none never answers: the lookup is given up in its time.
    virtual void LookUpText(std::int32_t /*key*/, const std::string& /*name*/) {}
    // Waits until `until`, or until an answer, a name or the stop comes, whichever is first,
    // and hands over everything already arrived. Returns at once when something has.
    virtual TraceNews Wait(Clock::time_point until) = 0;
    virtual bool Stopped() = 0;
};

}  // namespace Pinger
