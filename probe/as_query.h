#pragma once

// Which network a hop belongs to, through the DNS TXT records of an IP-to-AS service: the names
// to ask and the answers read. Pure functions: the lookups themselves run with the names'.
//
//   origin:  d.c.b.a.origin.asn.cymru.com, or the 32 reversed nibbles of an IPv6 address
//            under origin6.asn.cymru.com: "64496 | 203.0.113.0/24 | ZZ | arin | 2001-01-01"
//   holder:  AS64496.asn.cymru.com: "64496 | ZZ | arin | 2001-01-01 | EXAMPLE-NET, ZZ"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probe/ip_address.h"

namespace Pinger::As {

// The service's zone; a test or an organisation's own service may name another.
inline constexpr std::string_view PublicZone = "asn.cymru.com";

// An address the public service may be asked about: global unicast only. Private,
// shared, loopback, link-local, documentation, benchmark (198.18.0.0/15, 2001:2::/48),
// multicast and reserved addresses never leave the host.
bool IsAskable(const IpAddress& address);

// The TXT name of `address`'s origin under `zone`.
std::string OriginQuery(const IpAddress& address, std::string_view zone = PublicZone);
// The TXT name of an AS's holder under `zone`.
std::string HolderQuery(std::uint32_t asn, std::string_view zone = PublicZone);

struct Origin {
    std::uint32_t asn = 0;
    std::string prefix;  // as the service wrote it, shown safe
    friend bool operator==(const Origin&, const Origin&) = default;
};

// The first AS of an origin record (a prefix announced by several lists them all); nullopt
// for a record that does not read as one.
std::optional<Origin> ReadOrigin(std::string_view txt);
// The holder's name of a holder record ("EXAMPLE-NET, ZZ"), shown safe; nullopt when none.
std::optional<std::string> ReadHolder(std::string_view txt);

}  // namespace Pinger::As
