#pragma once

// The trace as a state machine, with no socket, resolver or clock of its own: it is told the
// time and what arrived, and it says which probe to send, which name to look up and which line
// comes next.
//
// The rule, as the path's answers shape it:
//  - Sending. Probes leave in TTL order, at least Spread apart while one is out, as many at
//    once as the path allows: never more than Ahead TTLs above the deepest hop the trace has
//    reached, and at most `inFlight` outstanding (1 is the one-probe-at-a-time trace). A hop is
//    reached when its router answered in time, or when its probe has waited DarkAfter with no
//    answer (a silent stretch: the probes beyond it are sent at once, whatever stays silent).
//    So a path whose target answers gets at most Ahead - 1 probes past its target.
//  - Late answers. A probe's wait is its own, `wait` from its own send. A hop with no answer
//    by then is dark: its line waits longer when the router before it may still report it.
//    A router that cannot resolve its next hop's neighbour holds every packet for it and, about
//    3 s after the first, answers each with « hôte inaccessible », late (and, under the
//    kernel's ICMP rate limit, only the oldest few). So a dark hop's « Timeout » is final only
//    at its probe's send + the round trip of the deepest router below it that answered in time
//    + NeighbourWait, unless a higher hop answered in time or late (the packets passed it: a
//    silent router, final at its own deadline). While it waits, a late answer decides it:
//      - an error (« hôte inaccessible », ...) is its line, « Err! », and ends the trace there;
//      - the target's echo reply ends the trace there as reached late (the line reads
//        « Timeout », as the wait says, and the end says how late);
//      - a router's time-exceeded makes it a slow router: « Timeout », at once.
//    No answer, late or not, changes how the rest of the trace is sent.
//  - A loop. When the routers of the last lines repeat in a cycle of two or more, three
//    cycles long, the trace ends there, with those lines, as a loop.
// On a path whose answers do not depend on timing the lines are those of the one-probe-at-a-
// time trace.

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
    // one probe at a time and sends nothing past the target.
    static constexpr std::chrono::microseconds Spread{1000};
    // How many TTLs above the deepest hop reached a probe may go.
    static constexpr std::int32_t Ahead = 16;
    // How long a router's neighbour resolution may hold a probe before it reports it (the
    // kernel's 3 tries a second apart, both families), with a margin for the machine's load.
    static constexpr std::chrono::milliseconds NeighbourWait{3200};
    // A probe unanswered this long after its send, beyond twice the deepest round trip, counts
    // as reached for sending: the hop is dark, and the trace goes on probing beyond it.
    static constexpr std::chrono::milliseconds DarkAfter{100};
    // Three cycles of a loop of at least two routers.
    static constexpr std::int32_t LoopCycles = 3;

    // The next probe to send at `now`, while the rule above allows one and the trace still
    // needs one: TTLs in increasing order, none above a hop known to end the trace. Its
    // deadline counts from `now` until Sent() tells when it actually left.
    std::optional<Probe> NextProbe(Clock::time_point now);
    // The probe left at `at`; its deadline is its own, `wait` later.
    void Sent(std::uint16_t sequence, Clock::time_point at);
    // The probe could not be sent: `status` is its outcome.
    void SendFailed(std::uint16_t sequence, std::uint32_t status, Cause cause = Cause::None);
    // What reached this host before `readUpTo`: `answers` (or what was heard before), each
    // for the probe its sequence names (one that names none is nobody's), judged by its
    // arrival; then every deadline and hold up to `readUpTo` is judged. An answer is ignored
    // when it names no probe of this trace or the probe's line is final already.
    void Heard(std::span<const ProbeAnswer> answers, Clock::time_point readUpTo);
    // The earliest moment a line may become final without an answer: a probe's deadline or
    // the end of a dark hop's hold.
    std::optional<Clock::time_point> NextDeadline() const;
    // When the engine has something to do without being told: a deadline, the end of a dark
    // hop's hold, a probe that will count as dark, or room for a probe.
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
    // With End() Loop: the addresses of the loop's routers, in the order the lines meet them.
    std::vector<IpAddress> LoopRouters() const;

  private:
    enum class Probing { Unsent, Outstanding, Dark, Settled };
    enum class Naming { None, Wanted, Asked, Known };

    struct Hop {
        Probing probing = Probing::Unsent;
        Naming naming = Naming::None;
        Clock::time_point sentAt;
        Clock::time_point deadline;
        bool answeredInTime = false;
        bool passed = false;     // a higher hop answered: its packets went past this hop
        Clock::duration trip{};  // the round trip of an answer in time
        HopOutcome outcome;
        std::string name;
    };

    Hop& At(std::int32_t ttl) { return hops_[static_cast<std::size_t>(ttl - 1)]; }
    const Hop& At(std::int32_t ttl) const { return hops_[static_cast<std::size_t>(ttl - 1)]; }
    Hop* Probed(std::uint16_t sequence);
    void Answered(std::uint16_t sequence, const Answer& answer, Clock::time_point at);
    void Judge(Clock::time_point now);
    void Settle(Hop& hop, std::uint32_t status, const IpAddress& reporter, ProbeResult roundTrip,
                Cause cause = Cause::None);
    void Passed(std::int32_t below);
    // When a dark hop's line is final without an answer.
    Clock::time_point HoldEnd(std::int32_t ttl) const;
    // The deepest hop a router answered in time, or higher, one dark or final.
    std::int32_t Known() const;
    // When the probes out count as a dark stretch: the lowest one's send + DarkAfter beyond
    // twice the deepest round trip.
    std::optional<Clock::time_point> DarkStretchAt() const;
    // The deepest hop reached at `now`, for sending.
    std::int32_t Reach(Clock::time_point now) const;
    // Moves past the lines now final, in order, and ends the trace at a loop.
    void Advance();
    // The number of routers of a loop whose third cycle ends at `last`; 0 if none.
    std::int32_t LoopPeriod(std::int32_t last) const;
    // Lines up to and including this hop are all there will be.
    std::int32_t LastLine() const;
    // The lowest hop whose probe is outstanding, if any.
    const Hop* LowestOutstanding() const;

    IpAddress target_;
    TraceOptions options_;
    std::uint16_t firstSequence_;
    std::vector<Hop> hops_;          // index 0 is hop 1
    std::int32_t nextTtl_ = 1;       // the next probe to send
    std::int32_t outstanding_ = 0;   // probes sent, before their deadlines and unanswered
    Clock::time_point lastSent_;     // when the latest probe left
    std::int32_t endHop_;            // lowest hop known to end the trace; past maxHops if none
    std::int32_t lines_ = 0;         // lines taken
    std::int32_t final_ = 0;         // lines up to this one are final
    std::int32_t lookupFrom_ = 1;    // no hop below this one still wants a lookup
    std::int32_t deepest_ = 0;       // the deepest hop a router answered in time
    Clock::duration deepestTrip_{};  // its round trip
    std::int32_t loopPeriod_ = 0;    // the trace ended at a loop of this many routers
};

}  // namespace Pinger
