#pragma once

// An address of either family, as the trace, its lines and the echo service carry it, and the
// IPv6 notation: which texts are IPv6 literals, and the one text form an IPv6 address is shown
// in (RFC 5952). The IPv4 notation stays AddressToDotted / DottedToAddress.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probe/host_address.h"

namespace Pinger {

enum class Family : std::uint8_t { IPv4, IPv6 };

using Ipv6Bytes = std::array<std::uint8_t, 16>;

struct IpAddress {
    IpAddress() = default;
    // An IPv4 address: what every caller that knows only IPv4 has. 0 is no address.
    IpAddress(HostAddress address);  // NOLINT(google-explicit-constructor)

    Family family = Family::IPv4;
    // Network order; an IPv4 address uses the first four, as they lie in a HostAddress.
    Ipv6Bytes bytes{};
    // The zone of a scoped IPv6 address (an interface index); 0: none.
    std::uint32_t scope = 0;

    static IpAddress V4(HostAddress address);
    static IpAddress V6(const Ipv6Bytes& bytes, std::uint32_t scope = 0);

    // The IPv4 address; 0 for an IPv6 one.
    HostAddress Host() const;
    // No address: 0.0.0.0 or ::, what a target without answer gives.
    bool IsNone() const;
    bool IsV6() const { return family == Family::IPv6; }

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// What an IPv6 literal holds: its 16 bytes and the zone after "%", as written.
struct Ipv6Literal {
    Ipv6Bytes bytes{};
    std::string zone;
};

// An IPv6 literal: the address alone ("2001:db8::1", "::ffff:198.18.1.2"), in brackets
// ("[2001:db8::1]"), with a zone ("fe80::1%eth0", "[fe80::1%2]"). Anything else around or
// after it, blanks included, makes the text no literal.
std::optional<Ipv6Literal> ReadIpv6Literal(std::string_view text);

// The address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); none for any other.
std::optional<HostAddress> MappedIpv4(const Ipv6Bytes& bytes);

// RFC 5952: lowercase, no leading zeros, the longest run of two or more zero groups (the first
// of equal runs) as "::", an IPv4-mapped address with its last 32 bits dotted.
std::string Ipv6Text(const Ipv6Bytes& bytes);

// The text an address is shown in: dotted for IPv4 (AddressToDotted), RFC 5952 for IPv6, with
// "%" and the zone's interface name (its number where it has none) for a scoped address.
std::string AddressText(const IpAddress& address);

// The interface a zone names: its number, or the index of the interface of that name; none
// when there is no such interface.
std::optional<std::uint32_t> ZoneIndex(const std::string& zone);

// Link-local unicast (fe80::/10) and link- or interface-local multicast: addresses that mean
// nothing without a zone.
bool NeedsZone(const Ipv6Bytes& bytes);

}  // namespace Pinger
