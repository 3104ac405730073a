#pragma once

// The extension structure an ICMP or ICMPv6 error may carry after the datagram it quotes
// (RFC 4884): the interface of the router that sent it (RFC 5837) and the MPLS label stack the
// probe arrived with (RFC 4950). Pure functions on bytes: nothing here touches a socket.
//
// A structure that does not hold together (a version other than 2, a bad checksum, object
// lengths that do not add up to the structure, an object or a field past its end) is ignored
// whole: none of it is shown.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "probe/ip_address.h"

namespace Pinger::Icmp {

// Which interface an interface information object describes (its C-Type's two high bits).
enum class InterfaceRole : std::uint8_t {
    Incoming = 0,
    IncomingSubIp = 1,
    Outgoing = 2,
    NextHop = 3
};

struct InterfaceInfo {
    InterfaceRole role = InterfaceRole::Incoming;
    std::optional<std::uint32_t> ifIndex;
    std::optional<IpAddress> address;
    // As sent (at most 63 bytes, UTF-8 by the RFC, not checked here), without its NUL padding.
    std::optional<std::string> name;
    std::optional<std::uint32_t> mtu;
    friend bool operator==(const InterfaceInfo&, const InterfaceInfo&) = default;
};

// One MPLS label stack entry, as the router received it.
struct MplsEntry {
    std::uint32_t label = 0;  // 20 bits
    std::uint8_t trafficClass = 0;
    bool bottomOfStack = false;
    std::uint8_t ttl = 0;
    friend bool operator==(const MplsEntry&, const MplsEntry&) = default;
};

// An object of a kind not shown: kept as what its header says.
struct OtherObject {
    std::uint8_t classNum = 0;
    std::uint8_t cType = 0;
    std::uint16_t length = 0;
    friend bool operator==(const OtherObject&, const OtherObject&) = default;
};

struct Extensions {
    std::vector<InterfaceInfo> interfaces;
    std::vector<MplsEntry> labels;  // top of the stack first
    std::vector<OtherObject> others;
    bool Empty() const { return interfaces.empty() && labels.empty() && others.empty(); }
    friend bool operator==(const Extensions&, const Extensions&) = default;
};

// The length of the quoted datagram field when an error carries an extension (RFC 4884: at
// least 128 bytes, zero-padded).
inline constexpr std::size_t MinimumQuotedDatagram = 128;

// The structure from its header to the end of the message; nullopt when it does not hold
// together.
std::optional<Extensions> DecodeExtensionStructure(std::span<const std::uint8_t> structure);

// The extensions of a whole ICMP (IPv4) or ICMPv6 error message, from its type byte on, as a raw
// socket reads it: where its length field puts them, or for the routers that predate RFC 4884
// (a length of 0) right after a 128-byte quoted datagram when a valid header with a checksum
// lies there. nullopt for other messages and for none or a malformed one.
std::optional<Extensions> ExtensionsOfIcmpError(std::span<const std::uint8_t> message,
                                                Family family);

// The extensions in what an error queue hands over: `quoted`, the quoted datagram past its IP
// header (our echo request and what follows), and `offset`, where the kernel found the
// structure in it (the extended error's RFC 4884 length; 0 when it found none). Without an
// offset, the pre-RFC 4884 place is tried as above; `quotedIpHeader` is the length of the IP
// header the router quoted before `quoted` (20 or 40 for our requests).
std::optional<Extensions> ExtensionsInQuote(std::span<const std::uint8_t> quoted,
                                            std::size_t offset, std::size_t quotedIpHeader);

}  // namespace Pinger::Icmp
