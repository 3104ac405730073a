#pragma once

// The words and the aligned line that ping and trace show for a result.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "probe/ip_address.h"
#include "probe/trace_outcome.h"

namespace Pinger {

// Column widths of a trace line; the name takes the rest.
inline constexpr std::size_t HopColumnWidth = 4;
inline constexpr std::size_t StatusColumnWidth = 8;
inline constexpr std::size_t AddressColumnWidth = 16;
// An IPv6 trace's address column: the longest RFC 5952 form (39 characters) and one space, so
// that names line up within the trace; IPv4 lines keep their 16.
inline constexpr std::size_t Ipv6AddressColumnWidth = 40;

inline constexpr std::size_t AddressColumnWidthFor(Family family) {
    return family == Family::IPv6 ? Ipv6AddressColumnWidth : AddressColumnWidth;
}

// "Err" for -2, "Timeout" for -1, otherwise the time followed by " ms".
std::string PingText(ProbeResult result);
// As PingText, but an error reads "Err!".
std::string TraceStatusText(ProbeResult result);
// Hop number, status and address each padded on the right to their column, then the name.
// A text that fills or exceeds its column is kept whole, without padding.
std::string TraceLine(std::int32_t hop, std::string_view status, std::string_view address,
                      std::string_view name, std::size_t addressWidth = AddressColumnWidth);

}  // namespace Pinger
