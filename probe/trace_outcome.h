#pragma once

// What a trace hands out: each line's outcome, how the trace ended, and how it was run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe/host_address.h"
#include "probe/icmp_extensions.h"
#include "probe/ip_address.h"
#include "probe/ip_status.h"
#include "probe/limits.h"

namespace Pinger {

// >= 0: round trip in ms; ProbeTimedOut; ProbeFailed.
using ProbeResult = std::int32_t;
inline constexpr ProbeResult ProbeTimedOut = -1;
inline constexpr ProbeResult ProbeFailed = -2;

// The network a hop's address belongs to, as an IP-to-AS service says: its origin AS, the
// prefix announced, and the AS's holder (both shown safe; the holder empty when not known).
struct HopNetwork {
    std::uint32_t asn = 0;
    std::string prefix;
    std::string holder;
    friend bool operator==(const HopNetwork&, const HopNetwork&) = default;
};

// How a trace is run. The defaults are the window's trace.
struct TraceOptions {
    std::int32_t maxHops = 50;
    // Each probe's own deadline, from its own send.
    std::chrono::milliseconds wait = ProbeWait;
    // Reverse lookups for column 4; without them the column stays empty and none is made.
    bool names = true;
    // Probes outstanding at once; 1 is the one-probe-at-a-time trace.
    int inFlight = ProbesInFlight;
    // Each hop's network (HopNetwork), from the DNS TXT records of an IP-to-AS service, with
    // the names and within their time. Off by default: it tells that service every hop's
    // address. `networkZone` names a service of one's own instead of the public one, which is
    // never asked about an address that is not global unicast.
    bool networks = false;
    std::string networkZone;
};

// Why a trace ended.
enum class TraceEnd {
    Reached,      // the target answered (its line is the last)
    ReachedLate,  // the target answered after the wait (its line, the last, reads Timeout)
    ErrorLine,    // an "Err!" line
    Loop,         // the routers of the last lines repeat in a cycle (TraceSummary::loop)
    MaxHops,      // after maxHops lines without the target (none at all for maxHops < 1)
    Stopped,      // a stop was requested; the lines so far stay
};

// One line of a trace and what it stands for.
struct HopOutcome {
    std::int32_t hop = 0;
    ProbeResult result = 0;
    // The IP status of the answer (IpStatus), ReqTimedOut when none came in time.
    std::uint32_t status = 0;
    // The address the line shows (0: none, a "Timeout" line), and the node whose message
    // settled the probe (the router of an error, the target of a reply; 0: none).
    IpAddress address;
    IpAddress reporter;
    // The name the line shows, as shown (ShownText); empty when none.
    std::string name;
    // What the reporter's error said of itself (its interfaces, its MPLS labels); empty when
    // it said nothing, or nothing that held together.
    Icmp::Extensions extensions;
    std::string line;
    // Its network, when asked (TraceOptions::networks) and known.
    std::optional<HopNetwork> network;
    // An answer that came after the wait: its round trip in ms (the line reads Timeout, and
    // `reporter` is who answered); ProbeTimedOut when none came.
    ProbeResult late = ProbeTimedOut;
    // What the status does not say: an IPv4 prohibition, why this host refused to send.
    Cause cause = Cause::None;
};

struct TraceSummary {
    TraceEnd end = TraceEnd::MaxHops;
    std::vector<HopOutcome> hops;  // in hop order, as handed out
    // The target's reverse name, as shown; empty without names, without an answer, or when
    // the trace was stopped before it came.
    std::string targetName;
    // Why no ICMP socket could be opened for the trace, as the system said; empty when one
    // was, or when none was tried (a target without address).
    std::string icmpRefusal;
    // With TraceEnd::Loop: the loop's routers, in the order the lines meet them.
    std::vector<IpAddress> loop;
    // Why the names could not be looked up (no file descriptor left), in French; empty when
    // they could, or without names.
    std::string namesFailure;
};

// Whoever shows a trace's lines. Called on the tracing thread.
class TraceLines {
  public:
    virtual ~TraceLines() = default;
    // The next line, in hop order, as soon as it and every line before it is known; never
    // after a stop.
    virtual void Line(const HopOutcome& outcome) = 0;
    // The target's reverse name, once, as soon as it is known (names on, no stop before it).
    virtual void TargetNamed(const std::string& /*name*/) {}
};

}  // namespace Pinger
