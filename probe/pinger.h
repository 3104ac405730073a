#pragma once

// The probing module: address notation, target resolution, the echo exchange, ping and trace.
// Text is UTF-8 throughout.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/event_pump.h"
#include "toolkit/list_box.h"

namespace Pinger {

// IPv4 address; the first octet of the dotted form is the least significant byte. 0: none.
using HostAddress = std::int32_t;
// >= 0: round trip in ms; -1: timed out; -2: error.
using ProbeResult = std::int32_t;

inline constexpr std::string_view EchoPayload = "PINGECHOICMPTEST";

// Address notation.
// The numeric value at the start of `text`, 0 when it does not start with a number.
// Throws std::overflow_error when the number does not fit in a double.
double LeadingNumber(std::string_view text);
std::string AddressToDotted(HostAddress address);
// 0 unless the text holds exactly four dot-separated parts. Throws std::out_of_range for a
// fifth part and std::overflow_error for a part that does not fit in 32 bits.
HostAddress DottedToAddress(const std::string& text);

// Target resolution. Never throws; nothing is cached.
HostAddress ResolveName(const std::string& name);
std::string ResolveAddress(HostAddress address);
HostAddress TargetAddress(const std::string& target);
std::string TargetIP(const std::string& target);
std::string TargetName(const std::string& target);

// Echo exchange: one ICMP echo request. `timeout` is made absolute, bounded to 32767 and
// written back; `hop` is written only where the outcome says so.
ProbeResult SendEcho(HostAddress address, std::int32_t& timeout, std::int32_t ttl,
                     const std::string& data, HostAddress& hop);

// Ping and trace.
std::string PingTarget(const std::string& target);
// Throws std::invalid_argument for a negative size.
std::string PingPayload(const std::string& target, std::int32_t size, std::int32_t& ttl);
std::string TraceHop(const std::string& target, std::int32_t ttl, ProbeResult& status);

class TraceStop;

// How a trace is run. The defaults are the window's trace.
struct TraceOptions {
    std::int32_t maxHops = 50;
    // Each probe's own deadline, from its own send.
    std::chrono::milliseconds wait{2500};
    // Reverse lookups for column 4; without them the column stays empty and none is made.
    bool names = true;
    // Probes outstanding at once; 1 is the one-probe-at-a-time trace.
    int window = 16;
};

// Why a trace ended.
enum class TraceEnd {
    Reached,    // the target answered (its line is the last)
    ErrorLine,  // an "Err!" line
    MaxHops,    // after maxHops lines without the target (none at all for maxHops < 1)
    Stopped,    // a stop was requested; the lines so far stay
};

// One line of a trace and what it stands for.
struct HopOutcome {
    std::int32_t hop = 0;
    ProbeResult result = 0;
    // The IP status of the answer (IpStatus), ReqTimedOut when none came in time.
    std::uint32_t status = 0;
    // The address the line shows (0: none, a "Timeout" line), and the node whose message
    // settled the probe (the router of an error, the target of a reply; 0: none).
    HostAddress address = 0;
    HostAddress reporter = 0;
    std::string line;
};

struct TraceSummary {
    TraceEnd end = TraceEnd::MaxHops;
    std::vector<HopOutcome> hops;  // in hop order, as appended to the list
};

// The trace towards an address resolved once by the caller: every probe and the stop test use
// it. Clears `list`, appends each line in hop order as soon as it and all lower hops are known,
// selects it and pumps events. `stop` may be null.
TraceSummary TraceRoute(HostAddress target, const TraceOptions& options, Toolkit::ListBox& list,
                        Toolkit::EventPump& events, TraceStop* stop = nullptr);

// Resolves `target` once, then traces it with the default options.
void TraceRoute(const std::string& target, std::int32_t maxHops, Toolkit::ListBox& list,
                Toolkit::EventPump& events);
inline void TraceRoute(const std::string& target, std::int32_t maxHops, Toolkit::ListBox& list) {
    Toolkit::NoEvents none;
    TraceRoute(target, maxHops, list, none);
}

}  // namespace Pinger
