#pragma once

// Address notation: dotted IPv4 text and the numbers in it.

#include <string>
#include <string_view>

#include "probe/host_address.h"

namespace Pinger {

// The numeric value at the start of `text`, 0 when it does not start with a number.
// Throws std::overflow_error when the number does not fit in a double.
double LeadingNumber(std::string_view text);
std::string AddressToDotted(HostAddress address);
// 0 unless the text holds exactly four dot-separated parts. Throws std::out_of_range for a
// fifth part and std::overflow_error for a part that does not fit in 32 bits.
HostAddress DottedToAddress(const std::string& text);

}  // namespace Pinger
