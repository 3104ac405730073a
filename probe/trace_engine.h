#pragma once

// The trace as a state machine, with no socket, resolver or clock of its own: it is told the
// time and what arrived, and it says which probe to send, which name to look up and which line
// comes next. Lines are those of the one-probe-at-a-time trace, however many are in flight.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "probe/clock.h"
#include "probe/ip_address.h"
#include "probe/probe_answer.h"
#include "probe/trace_outcome.h"

namespace Pinger {

class TraceEngine {
  public:
    struct Probe {
        std::int32_t ttl = 0;
        std::uint16_t sequence = 0;
    };

    struct Lookup {
        std::int32_t hop = 0;
        IpAddress address;
    };

    // Sequences run from `firstSequence` (TTL 1) upwards, one per TTL.
    TraceEngine(const IpAddress& target, const TraceOptions& options, std::uint16_t firstSequence);

    // While a probe is outstanding, the next one leaves at least this long after the one
    // before: where answers come faster than that (a path of loopback speed) the trace stays
    // one probe at a time and sends nothing past the target, and where they do not, all
    // `inFlight` probes are out within a few milliseconds.
    static constexpr std::chrono::microseconds Spread{1000};

    // How many probes may be outstanding now, at most `inFlight`: the limit opens as the path
    // earns it, so that a path whose answers depend on timing still gives the lines of one
    // probe at a time.
    //  - A trace starts with one probe: a path that has answered nothing has not earned a
    //    second (a neighbour that never resolves answers all its queued probes at once, late).
    //  - Each answer in time squares it (at least doubling), 1, 2, 4, then `inFlight`: a path
    //    of routers far apart opens fully by its third answer, while the probes queued behind a
    //    router that stays silent for seconds are few enough for its rate-limited errors to
    //    reach the first probe sent after their deadlines.
    //  - A timeout, while no answer has come late, opens it fully: probes sent after a wave of
    //    deadlines are in time for whatever the path says next.
    //  - An answer after its probe's deadline shows that this path's answers depend on timing:
    //    one probe at a time from then on.
    // Each probe keeps its whole wait; the limit only decides when the next one leaves.
    std::int32_t InFlightLimit() const;

    // The next probe to send at `now`, while fewer than InFlightLimit() are outstanding and the
    // trace still needs one: TTLs in increasing order, none above a hop known to end the trace.
    // Its deadline counts from `now` until Sent() tells when it actually left.
    std::optional<Probe> NextProbe(Clock::time_point now);
    // The probe left at `at`; its deadline is its own, `wait` later.
    void Sent(std::uint16_t sequence, Clock::time_point at);
    // The probe could not be sent: `status` is its outcome.
    void SendFailed(std::uint16_t sequence, std::uint32_t status, Cause cause = Cause::None);
    // What reached this host before `readUpTo`: `answers` (or what was heard before), each
    // for the probe its sequence names (one that names none is nobody's), judged by its arrival;
    // then every outstanding probe whose deadline is at or before `readUpTo` times out. An answer
    // is ignored when it names no probe of this trace or the probe is settled already; one that
    // arrived at or after its probe's deadline is its timeout.
    void Heard(std::span<const ProbeAnswer> answers, Clock::time_point readUpTo);
    // The earliest deadline of an outstanding probe.
    std::optional<Clock::time_point> NextDeadline() const;
    // When the engine has something to do without being told: a deadline, or room for a probe.
    std::optional<Clock::time_point> NextWake() const;

    // The next reverse lookup the lines need, lowest hop first.
    std::optional<Lookup> NextLookup();
    void Named(std::int32_t hop, std::string name);
    // The network of a hop whose address is known; before its name, which lets the line go.
    void Networked(std::int32_t hop, HopNetwork network);

    // The next line in hop order, once it and every line before it is complete.
    std::optional<HopOutcome> NextLine();
    // Every line the trace will have has been taken.
    bool Finished() const;
    // How the trace ended; meaningful once Finished().
    TraceEnd End() const;

  private:
    enum class Probing { Unsent, Outstanding, Settled };
    enum class Naming { None, Wanted, Asked, Known };

    struct Hop {
        Probing probing = Probing::Unsent;
        Naming naming = Naming::None;
        Clock::time_point sentAt;
        Clock::time_point deadline;
        HopOutcome outcome;
        std::string name;
    };

    Hop* Probed(std::uint16_t sequence);
    void Answered(std::uint16_t sequence, const Answer& answer, Clock::time_point at);
    void Expire(Clock::time_point now);
    Hop* Outstanding(std::uint16_t sequence);
    void Settle(Hop& hop, std::uint32_t status, const IpAddress& reporter, ProbeResult roundTrip,
                Cause cause = Cause::None);
    // Lines up to and including this hop are all there will be.
    std::int32_t LastLine() const;

    IpAddress target_;
    TraceOptions options_;
    std::uint16_t firstSequence_;
    std::vector<Hop> hops_;         // index 0 is hop 1
    std::int32_t nextTtl_ = 1;      // the next probe to send
    std::int32_t outstanding_ = 0;  // probes sent and not settled
    Clock::time_point lastSent_;    // when the latest probe left
    std::int32_t endHop_;           // lowest hop known to end the trace; past maxHops if none
    std::int32_t lines_ = 0;        // lines taken
    std::int32_t lookupFrom_ = 1;   // no hop below this one still wants a lookup
    std::int32_t limit_ = 1;        // InFlightLimit() while no answer came late
    bool timingDependent_ = false;  // an answer came after its probe's deadline
};

}  // namespace Pinger
