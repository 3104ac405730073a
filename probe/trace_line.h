#pragma once

// The words and the aligned line that ping and trace show for a result.

#include <cstdint>
#include <string>
#include <string_view>

#include "probe/pinger.h"

namespace Pinger {

// Column widths of a trace line; the name takes the rest.
inline constexpr std::size_t HopColumnWidth = 4;
inline constexpr std::size_t StatusColumnWidth = 8;
inline constexpr std::size_t AddressColumnWidth = 16;

// "Err" for -2, "Timeout" for -1, otherwise the time followed by " ms".
std::string PingText(ProbeResult result);
// As PingText, but an error reads "Err!".
std::string TraceStatusText(ProbeResult result);
// Hop number, status and address each padded on the right to their column, then the name.
// A text that fills or exceeds its column is kept whole, without padding.
std::string TraceLine(std::int32_t hop, std::string_view status, std::string_view address,
                      std::string_view name);

}  // namespace Pinger
