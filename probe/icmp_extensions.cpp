#include "probe/icmp_extensions.h"

#include <algorithm>
#include <cstring>

#include "probe/icmp_bytes.h"

namespace Pinger::Icmp {

namespace {

constexpr std::size_t HeaderSize = 4;  // of the structure and of each object
constexpr std::uint8_t Version = 2;
constexpr std::uint8_t ClassMpls = 1;
constexpr std::uint8_t MplsIncomingStack = 1;
constexpr std::uint8_t ClassInterface = 2;
constexpr std::uint16_t AfiIpv4 = 1;
constexpr std::uint16_t AfiIpv6 = 2;
constexpr std::size_t LongestNameField = 64;
constexpr std::size_t ErrorHeaderSize = 8;

std::uint32_t Be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(Be16(bytes, at)) << 16) | Be16(bytes, at + 2);
}

// The sum over the structure, its checksum field included.
bool ChecksumHolds(std::span<const std::uint8_t> structure) {
    return OnesComplementSum(structure) == 0xffff;
}

std::optional<std::vector<MplsEntry>> MplsStack(std::span<const std::uint8_t> payload) {
    if (payload.empty() || payload.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<MplsEntry> stack;
    for (std::size_t at = 0; at < payload.size(); at += 4) {
        const std::uint32_t entry = Be32(payload, at);
        stack.push_back({entry >> 12, static_cast<std::uint8_t>((entry >> 9) & 0x7),
                         ((entry >> 8) & 0x1) != 0, static_cast<std::uint8_t>(entry & 0xff)});
    }
    return stack;
}

// The fields the C-Type's low bits announce, in their order: ifIndex, address, name, MTU.
// Together they fill the payload exactly.
std::optional<InterfaceInfo> Interface(std::uint8_t cType, std::span<const std::uint8_t> payload) {
    InterfaceInfo info;
    info.role = static_cast<InterfaceRole>(cType >> 6);
    std::size_t at = 0;
    const auto room = [&](std::size_t need) { return payload.size() - at >= need; };
    if ((cType & 0x08) != 0) {
        if (!room(4)) {
            return std::nullopt;
        }
        info.ifIndex = Be32(payload, at);
        at += 4;
    }
    if ((cType & 0x04) != 0) {
        if (!room(4)) {
            return std::nullopt;
        }
        const std::uint16_t afi = Be16(payload, at);
        at += 4;  // the family and a reserved half-word
        if (afi == AfiIpv4 && room(4)) {
            HostAddress host = 0;
            std::memcpy(&host, payload.data() + at, 4);
            info.address = IpAddress::V4(host);
            at += 4;
        } else if (afi == AfiIpv6 && room(16)) {
            Ipv6Bytes bytes{};
            std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(),
                        bytes.begin());
            info.address = IpAddress::V6(bytes);
            at += 16;
        } else {
            return std::nullopt;  // a family whose length is unknown, or cut short
        }
    }
    if ((cType & 0x02) != 0) {
        // A length octet counting itself, a multiple of 4 up to 64, then the name.
        if (!room(1)) {
            return std::nullopt;
        }
        const std::size_t length = payload[at];
        if (length < 4 || length > LongestNameField || length % 4 != 0 || !room(length)) {
            return std::nullopt;
        }
        const auto text = payload.subspan(at + 1, length - 1);
        const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
        info.name = std::string(text.begin(), end);
        at += length;
    }
    if ((cType & 0x01) != 0) {
        if (!room(4)) {
            return std::nullopt;
        }
        info.mtu = Be32(payload, at);
        at += 4;
    }
    if (at != payload.size()) {
        return std::nullopt;
    }
    return info;
}

// An older router's structure, found where it would lie without a length field: taken only
// with a valid version and a checksum, so that quoted data is never read as one.
std::optional<Extensions> Unannounced(std::span<const std::uint8_t> structure) {
    if (structure.size() < HeaderSize || Be16(structure, 2) == 0) {
        return std::nullopt;
    }
    return DecodeExtensionStructure(structure);
}

}  // namespace

std::optional<Extensions> DecodeExtensionStructure(std::span<const std::uint8_t> structure) {
    // A header and at least one object.
    if (structure.size() <= HeaderSize || (structure[0] >> 4) != Version) {
        return std::nullopt;
    }
    // An all-zero checksum is one that was not sent.
    if (Be16(structure, 2) != 0 && !ChecksumHolds(structure)) {
        return std::nullopt;
    }
    Extensions extensions;
    for (std::size_t at = HeaderSize; at < structure.size();) {
        if (structure.size() - at < HeaderSize) {
            return std::nullopt;
        }
        const std::size_t length = Be16(structure, at);
        if (length < HeaderSize || length > structure.size() - at) {
            return std::nullopt;
        }
        const std::uint8_t classNum = structure[at + 2];
        const std::uint8_t cType = structure[at + 3];
        const auto payload = structure.subspan(at + HeaderSize, length - HeaderSize);
        if (classNum == ClassMpls && cType == MplsIncomingStack) {
            const auto stack = MplsStack(payload);
            if (!stack) {
                return std::nullopt;
            }
            extensions.labels.insert(extensions.labels.end(), stack->begin(), stack->end());
        } else if (classNum == ClassInterface) {
            const auto info = Interface(cType, payload);
            if (!info) {
                return std::nullopt;
            }
            extensions.interfaces.push_back(*info);
        } else {
            extensions.others.push_back({classNum, cType, static_cast<std::uint16_t>(length)});
        }
        at += length;
    }
    return extensions;
}

std::optional<Extensions> ExtensionsOfIcmpError(std::span<const std::uint8_t> message,
                                                Family family) {
    if (message.size() < ErrorHeaderSize) {
        return std::nullopt;
    }
    const std::uint8_t type = message[0];
    std::size_t length = 0;
    if (family == Family::IPv4) {
        // Destination unreachable, time exceeded, parameter problem: 32-bit words in byte 5.
        if (type != 3 && type != 11 && type != 12) {
            return std::nullopt;
        }
        length = std::size_t{message[5]} * 4;
    } else {
        // Destination unreachable and time exceeded: 64-bit words in byte 4.
        if (type != 1 && type != 3) {
            return std::nullopt;
        }
        length = std::size_t{message[4]} * 8;
    }
    const auto quoted = message.subspan(ErrorHeaderSize);
    if (length == 0) {
        return quoted.size() > MinimumQuotedDatagram
                   ? Unannounced(quoted.subspan(MinimumQuotedDatagram))
                   : std::nullopt;
    }
    if (length < MinimumQuotedDatagram || length >= quoted.size()) {
        return std::nullopt;
    }
    return DecodeExtensionStructure(quoted.subspan(length));
}

std::optional<Extensions> ExtensionsInQuote(std::span<const std::uint8_t> quoted,
                                            std::size_t offset, std::size_t quotedIpHeader) {
    if (offset != 0) {
        return offset < quoted.size() ? DecodeExtensionStructure(quoted.subspan(offset))
                                      : std::nullopt;
    }
    if (quotedIpHeader >= MinimumQuotedDatagram) {
        return std::nullopt;
    }
    const std::size_t at = MinimumQuotedDatagram - quotedIpHeader;
    return quoted.size() > at ? Unannounced(quoted.subspan(at)) : std::nullopt;
}

}  // namespace Pinger::Icmp
