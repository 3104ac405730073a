#pragma once

// Reading the echo header both ICMP and ICMPv6 share: type, code, checksum, identifier,
// sequence, all in network order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Pinger::Icmp {

inline constexpr std::size_t EchoHeaderSize = 8;

inline std::uint16_t Be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// The sequence of an echo message of ours (`type`, our identifier); none for anything else.
inline std::optional<std::uint16_t> OurEcho(std::span<const std::uint8_t> icmp, std::uint8_t type,
                                            std::uint16_t identifier) {
    if (icmp.size() < EchoHeaderSize || icmp[0] != type || Be16(icmp, 4) != identifier) {
        return std::nullopt;
    }
    return Be16(icmp, 6);
}

}  // namespace Pinger::Icmp
