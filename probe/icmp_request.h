#pragma once

// The echo requests we send, as bytes: the counterpart of the decoders. Pure functions.

#include <cstdint>
#include <string_view>
#include <vector>

namespace Pinger::Icmp {

// An ICMP echo request carrying `data`, its checksum summed. A ping socket replaces the
// identifier with its own.
std::vector<std::uint8_t> EchoRequestBytes(std::uint16_t identifier, std::uint16_t sequence,
                                           std::string_view data);

}  // namespace Pinger::Icmp

namespace Pinger::Icmp6 {

// An ICMPv6 echo request carrying `data`, its checksum left 0: the kernel sums ICMPv6 itself,
// since the sum covers the addresses it chooses.
std::vector<std::uint8_t> EchoRequestBytes(std::uint16_t identifier, std::uint16_t sequence,
                                           std::string_view data);

}  // namespace Pinger::Icmp6
