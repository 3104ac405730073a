#pragma once

// Reading the echo header both ICMP and ICMPv6 share: type, code, checksum, identifier,
// sequence, all in network order; and the sum behind ICMP's checksums.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Pinger::Icmp {

inline constexpr std::size_t EchoHeaderSize = 8;

inline std::uint16_t Be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// The Internet checksum's one's-complement sum over `bytes`, an odd last byte padded with a
// zero: 0xffff over bytes whose checksum field is right.
inline std::uint16_t OnesComplementSum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        sum +=
            static_cast<std::uint32_t>(bytes[i] << 8) | (i + 1 < bytes.size() ? bytes[i + 1] : 0U);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(sum);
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
