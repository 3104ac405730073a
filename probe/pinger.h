#pragma once

// The probing module: address notation, target resolution, the echo exchange, ping and trace.
// Text is UTF-8 throughout.

#include <cstdint>
#include <string>
#include <string_view>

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
void TraceRoute(const std::string& target, std::int32_t maxHops, Toolkit::ListBox& list,
                Toolkit::EventPump& events);
inline void TraceRoute(const std::string& target, std::int32_t maxHops, Toolkit::ListBox& list) {
    Toolkit::NoEvents none;
    TraceRoute(target, maxHops, list, none);
}

}  // namespace Pinger
