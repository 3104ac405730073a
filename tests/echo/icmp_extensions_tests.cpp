// The ICMP extension structure, on time-exceeded messages captured in the network lab: client
// 198.18.0.1 / 2001:2::1, router 1 198.18.0.2 / 2001:2::2 (its link towards the client is "r0",
// index 2, MTU 1500), the probe's request quoted and padded to 128 bytes. The kernel's own
// messages (net.ipv4.icmp_errors_extension_mask = 1) carry the incoming interface alone; those of
// tests/lab/tools/lab_mpls carry it and the label stack 16004 (TC 0, TTL 1), 24005 (TC 5, TTL 1).
// Malformations are made on the captured structure, its checksum made right again wherever the
// fault is another.

#include "probe/icmp_extensions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/hex_bytes.h"
#include "tests/support/ip_literals.h"

namespace {

using HexBytes::Bytes;
using HexBytes::Hex;
using Pinger::Family;
using Pinger::IpAddress;
using Pinger::Icmp::Extensions;
using Pinger::Icmp::InterfaceInfo;
using Pinger::Icmp::InterfaceRole;
using Pinger::Icmp::MplsEntry;
using Pinger::Icmp::OtherObject;
using TestSupport::Ip;

constexpr std::size_t Quoted = 128;
constexpr std::size_t IcmpHeader = 8;

// The ICMP message of each capture (the raw socket's packet less its IPv4 header).
const Bytes KernelV4 =
    Hex("0b 00 f4 df 00 20 00 00 45 00 00 2c d2 0d 40 00 01 01 19 9c c6 12 00 01 c6 12 02 02 08 00 "
        "7b 74 "
        "12 34 00 07 50 49 4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54 00 00 00 00 00 00 00 00 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 00 20 00 cd 62 00 28 02 0f 00 00 00 02 00 01 00 00 c6 12 00 02 14 72 "
        "30 00 "
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 dc");
const Bytes KernelV6 =
    Hex("03 00 63 c4 10 00 00 00 60 03 ae 6d 00 18 3a 01 20 01 00 02 00 00 00 00 00 00 00 00 00 00 "
        "00 01 "
        "20 01 00 02 00 00 00 02 00 00 00 00 00 00 00 02 80 00 c3 16 12 34 00 07 50 49 4e 47 45 43 "
        "48 4f "
        "49 43 4d 50 54 45 53 54 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 00 20 00 73 65 00 34 02 0f 00 00 00 02 00 02 00 00 20 01 00 02 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 02 14 72 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "05 dc");
const Bytes MplsV4 =
    Hex("0b 00 f4 df 00 20 00 00 45 00 00 2c 9a 54 40 00 01 01 51 55 c6 12 00 01 c6 12 02 02 08 00 "
        "7b 74 "
        "12 34 00 07 50 49 4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54 00 00 00 00 00 00 00 00 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 00 20 00 37 9f 00 18 02 0f 00 00 00 02 00 01 00 00 c6 12 00 02 04 72 "
        "30 00 "
        "00 00 05 dc 00 0c 01 01 03 e8 40 01 05 dc 5b 01");
const Bytes MplsV6 =
    Hex("03 00 63 c8 10 00 00 00 60 03 ae 6d 00 18 3a 01 20 01 00 02 00 00 00 00 00 00 00 00 00 00 "
        "00 01 "
        "20 01 00 02 00 00 00 02 00 00 00 00 00 00 00 02 80 00 c3 16 12 34 00 07 50 49 4e 47 45 43 "
        "48 4f "
        "49 43 4d 50 54 45 53 54 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 00 20 00 dd a1 00 24 02 0f 00 00 00 02 00 02 00 00 20 01 00 02 00 00 "
        "00 00 "
        "00 00 00 00 00 00 00 02 04 72 30 00 00 00 05 dc 00 0c 01 01 03 e8 40 01 05 dc 5b 01");

InterfaceInfo R0(IpAddress address) {
    return {InterfaceRole::Incoming, 2, address, "r0", 1500};
}

const std::vector<MplsEntry> Stack = {{16004, 0, false, 1}, {24005, 5, true, 1}};

Bytes StructureOf(const Bytes& message) {
    return Bytes(message.begin() + IcmpHeader + Quoted, message.end());
}

// The message with another structure after the same 128 quoted bytes.
Bytes WithStructure(const Bytes& message, const Bytes& structure) {
    Bytes out(message.begin(), message.begin() + IcmpHeader + Quoted);
    out.insert(out.end(), structure.begin(), structure.end());
    return out;
}

// The structure's checksum made right for its bytes.
Bytes Summed(Bytes structure) {
    structure[2] = structure[3] = 0;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < structure.size(); i += 2) {
        sum += static_cast<std::uint32_t>(structure[i] << 8) |
               (i + 1 < structure.size() ? structure[i + 1] : 0U);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = ~sum & 0xffff;
    structure[2] = static_cast<std::uint8_t>(sum >> 8);
    structure[3] = static_cast<std::uint8_t>(sum);
    return structure;
}

using Edit = std::function<Bytes(Bytes)>;

// One change to the captured structure; the checksum is summed again afterwards.
Edit Set(std::size_t at, std::uint8_t value) {
    return [=](Bytes s) {
        s.at(at) = value;
        return Summed(s);
    };
}

Edit Append(const Bytes& more) {
    return [=](Bytes s) {
        s.insert(s.end(), more.begin(), more.end());
        return Summed(s);
    };
}

Edit Cut(std::size_t bytes) {
    return [=](Bytes s) {
        s.resize(s.size() - bytes);
        return Summed(s);
    };
}

// Offsets in the MPLS captures' structure: the interface object at 4, the MPLS object at 28
// (IPv4) or 40 (IPv6).
constexpr std::size_t InterfaceAt = 4;

struct ExtensionCase {
    const char* name;
    const Bytes* capture;
    Family family;
    Edit edit;  // none: as captured
    std::optional<Extensions> expected;
};

void PrintTo(const ExtensionCase& row, std::ostream* out) {
    *out << row.name;
}

Bytes Message(const ExtensionCase& row) {
    return row.edit ? WithStructure(*row.capture, row.edit(StructureOf(*row.capture)))
                    : *row.capture;
}

class ExtensionStructure : public testing::TestWithParam<ExtensionCase> {};

// What a raw socket reads: the message's own length field places the structure.
TEST_P(ExtensionStructure, InTheWholeMessage) {
    const ExtensionCase& row = GetParam();
    EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(Message(row), row.family), row.expected);
}

// What an error queue hands a ping socket: the quoted request on, with the kernel's offset.
TEST_P(ExtensionStructure, InTheErrorQueue) {
    const ExtensionCase& row = GetParam();
    const std::size_t ipHeader = row.family == Family::IPv6 ? 40 : 20;
    const Bytes message = Message(row);
    const Bytes quoted(message.begin() + IcmpHeader + static_cast<long>(ipHeader), message.end());
    EXPECT_EQ(Pinger::Icmp::ExtensionsInQuote(quoted, Quoted - ipHeader, ipHeader), row.expected);
}

const Extensions KernelV4Expected{{R0(Ip("198.18.0.2"))}, {}, {}};
const Extensions KernelV6Expected{{R0(Ip("2001:2::2"))}, {}, {}};
const Extensions MplsV4Expected{{R0(Ip("198.18.0.2"))}, Stack, {}};
const Extensions MplsV6Expected{{R0(Ip("2001:2::2"))}, Stack, {}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionStructure,
    testing::Values(
        ExtensionCase{"kernel_interface_v4", &KernelV4, Family::IPv4, {}, KernelV4Expected},
        ExtensionCase{"kernel_interface_v6", &KernelV6, Family::IPv6, {}, KernelV6Expected},
        ExtensionCase{"mpls_and_interface_v4", &MplsV4, Family::IPv4, {}, MplsV4Expected},
        ExtensionCase{"mpls_and_interface_v6", &MplsV6, Family::IPv6, {}, MplsV6Expected},
        // A checksum of 0 is one that was not sent.
        ExtensionCase{"no_checksum", &MplsV4, Family::IPv4,
                      [](Bytes s) {
                          s[2] = s[3] = 0;
                          return s;
                      },
                      MplsV4Expected},
        // Another object is kept as its header says, and the others still count.
        ExtensionCase{"other_object_kept", &KernelV4, Family::IPv4,
                      Append(Hex("00 08 03 02 de ad be ef")),
                      Extensions{{R0(Ip("198.18.0.2"))}, {}, {OtherObject{3, 2, 8}}}},
        // Each field the C-Type leaves out is absent: here the incoming interface's index alone,
        // and an outgoing interface with its name alone.
        ExtensionCase{"index_only", &KernelV4, Family::IPv4,
                      [](Bytes) { return Summed(Hex("20 00 00 00 00 08 02 08 00 00 00 07")); },
                      Extensions{{InterfaceInfo{InterfaceRole::Incoming, 7, {}, {}, {}}}, {}, {}}},
        ExtensionCase{
            "outgoing_name_only", &KernelV6, Family::IPv6,
            [](Bytes) { return Summed(Hex("20 00 00 00 00 0c 02 82 08 65 74 68 31 00 00 00")); },
            Extensions{{InterfaceInfo{InterfaceRole::Outgoing, {}, {}, "eth1", {}}}, {}, {}}},
        // Malformed: ignored whole, the interface object that was right included.
        ExtensionCase{"bad_checksum", &MplsV4, Family::IPv4,
                      [](Bytes s) {
                          s[3] ^= 1;
                          return s;
                      },
                      std::nullopt},
        ExtensionCase{"bad_checksum_v6", &MplsV6, Family::IPv6,
                      [](Bytes s) {
                          s.back() ^= 0x10;
                          return s;
                      },
                      std::nullopt},
        ExtensionCase{"version_1", &MplsV4, Family::IPv4, Set(0, 0x10), std::nullopt},
        ExtensionCase{"header_alone", &MplsV4, Family::IPv4,
                      [](Bytes) { return Summed(Hex("20 00 00 00")); }, std::nullopt},
        ExtensionCase{"object_past_the_end", &MplsV4, Family::IPv4, Set(29, 0x10), std::nullopt},
        ExtensionCase{"object_past_the_end_v6", &MplsV6, Family::IPv6, Cut(4), std::nullopt},
        ExtensionCase{"object_shorter_than_its_header", &MplsV4, Family::IPv4, Set(29, 0x02),
                      std::nullopt},
        ExtensionCase{"bytes_after_the_last_object", &MplsV4, Family::IPv4, Append(Hex("00 00")),
                      std::nullopt},
        ExtensionCase{"label_stack_not_whole_entries", &MplsV4, Family::IPv4,
                      [](Bytes s) {
                          s.resize(s.size() - 2);
                          s[29] = 0x0a;
                          return Summed(s);
                      },
                      std::nullopt},
        ExtensionCase{"empty_label_stack", &MplsV4, Family::IPv4,
                      [](Bytes s) {
                          s.resize(s.size() - 8);
                          s[29] = 0x04;
                          return Summed(s);
                      },
                      std::nullopt},
        // The interface object's C-Type announces fields its length does not hold, or the
        // other way round.
        ExtensionCase{"interface_announces_more", &KernelV4, Family::IPv4,
                      [](Bytes) { return Summed(Hex("20 00 00 00 00 08 02 09 00 00 00 07")); },
                      std::nullopt},
        ExtensionCase{"interface_announces_less", &MplsV6, Family::IPv6, Set(InterfaceAt + 3, 0x0e),
                      std::nullopt},
        ExtensionCase{"interface_unknown_family", &MplsV4, Family::IPv4, Set(InterfaceAt + 9, 0x03),
                      std::nullopt},
        ExtensionCase{"interface_name_length_odd", &MplsV4, Family::IPv4,
                      Set(InterfaceAt + 16, 0x03), std::nullopt},
        ExtensionCase{"interface_name_past_object", &MplsV4, Family::IPv4,
                      Set(InterfaceAt + 16, 0x08), std::nullopt},
        ExtensionCase{"interface_name_zero_length", &KernelV4, Family::IPv4,
                      Set(InterfaceAt + 16, 0x00), std::nullopt}));

// Where the message places the structure, and older routers that did not say.
TEST(ExtensionPlace, LengthFieldDecides) {
    // A length under 128 bytes, or one past the message: no structure, even one that lies
    // right where such a length puts it.
    Bytes shortQuote = MplsV4;
    shortQuote[5] = 0x10;
    EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(shortQuote, Family::IPv4), std::nullopt);
    Bytes quote124 = MplsV4;
    quote124.erase(quote124.begin() + IcmpHeader + Quoted - 4,
                   quote124.begin() + IcmpHeader + Quoted);
    quote124[5] = 124 / 4;
    EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(quote124, Family::IPv4), std::nullopt);
    quote124[5] = 0;  // nor where an unannounced one would lie
    EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(quote124, Family::IPv4), std::nullopt);
    Bytes beyond = MplsV6;
    beyond[4] = 0x20;
    EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(beyond, Family::IPv6), std::nullopt);
    // The IPv6 length counts 64-bit words: read as 32-bit words it misses the structure.
    Bytes halved = MplsV6;
    halved[4] = 0x08;
    EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(halved, Family::IPv6), std::nullopt);
    // Messages without a length field: an echo reply, a source quench, a packet too big.
    for (const auto& [type, family] : {std::pair{0, Family::IPv4}, std::pair{4, Family::IPv4},
                                       std::pair{2, Family::IPv6}, std::pair{129, Family::IPv6}}) {
        Bytes other = family == Family::IPv4 ? MplsV4 : MplsV6;
        other[0] = static_cast<std::uint8_t>(type);
        EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(other, family), std::nullopt) << type;
    }
    // An unreachable and a parameter problem carry one where a time exceeded does.
    for (const std::uint8_t type : {3, 12}) {
        Bytes other = MplsV4;
        other[0] = type;
        EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(other, Family::IPv4), MplsV4Expected);
    }
    Bytes unreachable6 = MplsV6;
    unreachable6[0] = 1;
    EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(unreachable6, Family::IPv6), MplsV6Expected);
}

TEST(ExtensionPlace, UnannouncedNeedsAChecksum) {
    // A length of 0, as routers before RFC 4884 sent: taken at 128 bytes with a checksum only.
    Bytes unannounced = MplsV4;
    unannounced[5] = 0;
    EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(unannounced, Family::IPv4), MplsV4Expected);
    const Bytes quoted(unannounced.begin() + IcmpHeader + 20, unannounced.end());
    EXPECT_EQ(Pinger::Icmp::ExtensionsInQuote(quoted, 0, 20), MplsV4Expected);
    Bytes unsummed = StructureOf(unannounced);
    unsummed[2] = unsummed[3] = 0;
    EXPECT_EQ(
        Pinger::Icmp::ExtensionsOfIcmpError(WithStructure(unannounced, unsummed), Family::IPv4),
        std::nullopt);
    // A quoted datagram no longer than 128 bytes holds none.
    Bytes cut(MplsV4.begin(), MplsV4.begin() + IcmpHeader + Quoted);
    cut[5] = 0;
    EXPECT_EQ(Pinger::Icmp::ExtensionsOfIcmpError(cut, Family::IPv4), std::nullopt);
}

TEST(ExtensionPlace, KernelOffsetBounds) {
    const Bytes quoted(MplsV6.begin() + IcmpHeader + 40, MplsV6.end());
    EXPECT_EQ(Pinger::Icmp::ExtensionsInQuote(quoted, quoted.size(), 40), std::nullopt);
    EXPECT_EQ(Pinger::Icmp::ExtensionsInQuote(quoted, quoted.size() + 100, 40), std::nullopt);
    // An offset at the wrong place reads no valid structure.
    EXPECT_EQ(Pinger::Icmp::ExtensionsInQuote(quoted, 84, 40), std::nullopt);
    EXPECT_EQ(Pinger::Icmp::ExtensionsInQuote(quoted, 88, 40), MplsV6Expected);
}

}  // namespace
