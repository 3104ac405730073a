#pragma once

// The probing module: address notation (address_notation.h), target resolution, the echo
// exchange, ping and trace.
// Text is UTF-8 throughout.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "probe/address_notation.h"
#include "probe/host_address.h"
#include "probe/ip_address.h"
#include "probe/limits.h"
#include "probe/trace_outcome.h"
#include "toolkit/event_pump.h"
#include "toolkit/list_box.h"

namespace Pinger {

// Target resolution. Never throws; nothing is cached. TargetAddress reads no text with a colon
// or a bracket as numbers (those belong to the IPv6 notation).
HostAddress ResolveName(const std::string& name);
std::string ResolveAddress(HostAddress address);
HostAddress TargetAddress(const std::string& target);

// Which family a target may resolve to. Any: an IPv6 literal is that IPv6 address, an IPv4
// address where the IPv4 rules give one, else the name's IPv4 address, else its IPv6 one.
enum class FamilyChoice { Any, IPv4Only, IPv6Only };
// The target's address of the family chosen; an IPv4 0 (no address) when it has none. A text
// with a colon or a bracket is never read as IPv4 numbers: it is an IPv6 literal (an
// IPv4-mapped one being its IPv4 address), or a name.
IpAddress ResolveTarget(const std::string& target, FamilyChoice choice = FamilyChoice::Any);
// Why a target is refused before any lookup, in French (an IPv4 address in brackets); empty
// for every other text.
std::string TargetRefusal(const std::string& target);
// The reverse name of an address of either family, as ResolveAddress shows it.
std::string ResolveIpAddress(const IpAddress& address);
std::string TargetIP(const std::string& target);
std::string TargetName(const std::string& target);

// Echo exchange: one ICMP echo request. `timeout` is made absolute, bounded to 32767 and
// written back; `hop` is written only where the outcome says so.
ProbeResult SendEcho(HostAddress address, std::int32_t& timeout, std::int32_t ttl,
                     const std::string& data, HostAddress& hop);
// As SendEcho, to an address of either family.
ProbeResult SendEchoTo(const IpAddress& address, std::int32_t& timeout, std::int32_t ttl,
                       const std::string& data, IpAddress& hop);

// Ping and trace.
std::string PingTarget(const std::string& target);
// Throws std::invalid_argument for a negative size.
std::string PingPayload(const std::string& target, std::int32_t size, std::int32_t& ttl);
std::string TraceHop(const std::string& target, std::int32_t ttl, ProbeResult& status);

class TraceStop;

// The trace towards an address resolved once by the caller: every probe and the stop test use
// it. Hands each line to `lines` in hop order as soon as it and all lower hops are known, none
// after a stop, and the target's name as soon as it is known. `stop` may be null.
TraceSummary TraceRoute(const IpAddress& target, const TraceOptions& options, TraceLines& lines,
                        TraceStop* stop = nullptr);

// As above, shown in a list box: clears `list`, sets its font, appends each line, selects it
// and pumps events.
TraceSummary TraceRoute(const IpAddress& target, const TraceOptions& options,
                        Toolkit::ListBox& list, Toolkit::EventPump& events,
                        TraceStop* stop = nullptr);

// Resolves `target` once, then traces it with the default options.
void TraceRoute(const std::string& target, std::int32_t maxHops, Toolkit::ListBox& list,
                Toolkit::EventPump& events);
inline void TraceRoute(const std::string& target, std::int32_t maxHops, Toolkit::ListBox& list) {
    Toolkit::NoEvents none;
    TraceRoute(target, maxHops, list, none);
}

}  // namespace Pinger
