#include "probe/ip_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "probe/address_notation.h"

namespace Pinger {

namespace {

// Longer than any literal with a zone an interface name can make (IF_NAMESIZE).
constexpr std::size_t MaxLiteral = INET6_ADDRSTRLEN + IF_NAMESIZE + 2;

bool ZoneCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

std::uint16_t Group(const Ipv6Bytes& bytes, std::size_t group) {
    return static_cast<std::uint16_t>(bytes[2 * group] << 8 | bytes[2 * group + 1]);
}

void AppendHex(std::string& text, std::uint16_t value) {
    std::array<char, 4> digits{};
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
    text.append(digits.data(), end);
}

}  // namespace

IpAddress::IpAddress(HostAddress address) {
    std::memcpy(bytes.data(), &address, sizeof address);
}

IpAddress IpAddress::V4(HostAddress address) {
    return IpAddress(address);
}

IpAddress IpAddress::V6(const Ipv6Bytes& bytes, std::uint32_t scope) {
    IpAddress result;
    result.family = Family::IPv6;
    result.bytes = bytes;
    result.scope = scope;
    return result;
}

HostAddress IpAddress::Host() const {
    if (family != Family::IPv4) {
        return 0;
    }
    HostAddress address = 0;
    std::memcpy(&address, bytes.data(), sizeof address);
    return address;
}

bool IpAddress::IsNone() const {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::optional<Ipv6Literal> ReadIpv6Literal(std::string_view text) {
    if (text.size() > MaxLiteral) {
        return std::nullopt;
    }
    if (!text.empty() && text.front() == '[') {
        if (text.size() < 2 || text.back() != ']') {
            return std::nullopt;
        }
        text = text.substr(1, text.size() - 2);
    }
    Ipv6Literal literal;
    if (const auto percent = text.find('%'); percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        if (zone.empty() || zone.size() >= IF_NAMESIZE ||
            !std::all_of(zone.begin(), zone.end(), ZoneCharacter)) {
            return std::nullopt;
        }
        literal.zone = std::string(zone);
        text = text.substr(0, percent);
    }
    // inet_pton takes exactly the RFC 4291 text forms, whatever the locale; it needs a NUL
    // after the text, and stops at none inside it.
    const std::string address(text);
    if (address.find('\0') != std::string::npos ||
        inet_pton(AF_INET6, address.c_str(), literal.bytes.data()) != 1) {
        return std::nullopt;
    }
    return literal;
}

std::optional<HostAddress> MappedIpv4(const Ipv6Bytes& bytes) {
    constexpr std::array<std::uint8_t, 12> Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (!std::equal(Prefix.begin(), Prefix.end(), bytes.begin())) {
        return std::nullopt;
    }
    HostAddress address = 0;
    std::memcpy(&address, bytes.data() + 12, sizeof address);
    return address;
}

std::string Ipv6Text(const Ipv6Bytes& bytes) {
    if (const auto mapped = MappedIpv4(bytes)) {
        return "::ffff:" + AddressToDotted(*mapped);
    }
    // The longest run of zero groups, the first of equal ones; a single zero group stays "0".
    std::size_t bestStart = 8;
    std::size_t bestLength = 1;
    for (std::size_t start = 0; start < 8;) {
        if (Group(bytes, start) != 0) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < 8 && Group(bytes, end) == 0) {
            ++end;
        }
        if (end - start > bestLength) {
            bestStart = start;
            bestLength = end - start;
        }
        start = end;
    }
    std::string text;
    for (std::size_t group = 0; group < 8; ++group) {
        if (group == bestStart) {
            text += "::";
            group += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') {
            text += ':';
        }
        AppendHex(text, Group(bytes, group));
    }
    return text;
}

std::optional<std::uint32_t> ZoneIndex(const std::string& zone) {
    std::uint32_t index = 0;
    const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
    if (error == std::errc{} && end == zone.data() + zone.size()) {
        return index != 0 ? std::optional<std::uint32_t>(index) : std::nullopt;
    }
    const unsigned named = if_nametoindex(zone.c_str());
    return named != 0 ? std::optional<std::uint32_t>(named) : std::nullopt;
}

bool NeedsZone(const Ipv6Bytes& bytes) {
    const bool linkLocal = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
    const bool localMulticast =
        bytes[0] == 0xff && ((bytes[1] & 0x0f) == 1 || (bytes[1] & 0x0f) == 2);
    return linkLocal || localMulticast;
}

std::string AddressText(const IpAddress& address) {
    if (address.family == Family::IPv4) {
        return AddressToDotted(address.Host());
    }
    std::string text = Ipv6Text(address.bytes);
    if (address.scope != 0) {
        std::array<char, IF_NAMESIZE> name{};
        text += '%';
        text += if_indextoname(address.scope, name.data()) != nullptr
                    ? std::string(name.data())
                    : std::to_string(address.scope);
    }
    return text;
}

}  // namespace Pinger
