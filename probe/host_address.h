#pragma once

#include <cstdint>

namespace Pinger {

// IPv4 address; the first octet of the dotted form is the least significant byte. 0: none.
using HostAddress = std::int32_t;

}  // namespace Pinger
