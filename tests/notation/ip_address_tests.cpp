// The IPv6 notation: which texts are IPv6 literals, and the RFC 5952 text form. Nothing here
// touches the network. (2001:db8::/32 is the documentation range: these are texts only.)

#include "probe/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Pinger::Ipv6Bytes;

Ipv6Bytes Bytes6(const char* text) {
    Ipv6Bytes bytes{};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

struct LiteralCase {
    const char* name;
    std::string text;
    // The address it holds, in the form inet_pton reads, and its zone; null: no literal.
    const char* address;
    const char* zone;
};

class Ipv6Literals : public testing::TestWithParam<LiteralCase> {};

TEST_P(Ipv6Literals, Read) {
    const LiteralCase& row = GetParam();
    const auto literal = Pinger::ReadIpv6Literal(row.text);
    if (row.address == nullptr) {
        EXPECT_EQ(literal, std::nullopt) << '"' << row.text << '"';
        return;
    }
    ASSERT_NE(literal, std::nullopt) << '"' << row.text << '"';
    EXPECT_EQ(literal->bytes, Bytes6(row.address));
    EXPECT_EQ(literal->zone, row.zone);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Ipv6Literals,
    testing::Values(LiteralCase{"Compressed", "2001:db8::1", "2001:db8::1", ""},
                    LiteralCase{"Full", "2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1",
                                ""},
                    LiteralCase{"Uppercase", "2001:DB8::A", "2001:db8::a", ""},
                    LiteralCase{"Loopback", "::1", "::1", ""},
                    LiteralCase{"Unspecified", "::", "::", ""},
                    LiteralCase{"TrailingCompression", "2001:db8::", "2001:db8::", ""},
                    LiteralCase{"Brackets", "[2001:db8::1]", "2001:db8::1", ""},
                    LiteralCase{"Zone", "fe80::1%eth0", "fe80::1", "eth0"},
                    LiteralCase{"NumericZone", "fe80::1%2", "fe80::1", "2"},
                    LiteralCase{"ZoneInBrackets", "[fe80::1%lab-0.1_a]", "fe80::1", "lab-0.1_a"},
                    LiteralCase{"Mapped", "::ffff:198.18.1.2", "::ffff:198.18.1.2", ""},
                    LiteralCase{"MappedInHex", "::ffff:c612:102", "::ffff:198.18.1.2", ""},
                    LiteralCase{"EmbeddedIpv4", "2001:2::198.18.0.1", "2001:2::c612:1", ""},
                    // Not literals: these go to the resolver as names.
                    LiteralCase{"Empty", "", nullptr, nullptr},
                    LiteralCase{"Ipv4", "198.18.1.2", nullptr, nullptr},
                    LiteralCase{"Name", "target.pelorin.lab", nullptr, nullptr},
                    LiteralCase{"JunkAfter", "2001:db8::1x", nullptr, nullptr},
                    LiteralCase{"BlankAfter", "2001:db8::1 ", nullptr, nullptr},
                    LiteralCase{"BlankBefore", " 2001:db8::1", nullptr, nullptr},
                    LiteralCase{"NulAfter", std::string("2001:db8::1\0x", 13), nullptr, nullptr},
                    LiteralCase{"PortAfterBrackets", "[2001:db8::1]:80", nullptr, nullptr},
                    LiteralCase{"OpenBracket", "[2001:db8::1", nullptr, nullptr},
                    LiteralCase{"CloseBracket", "2001:db8::1]", nullptr, nullptr},
                    LiteralCase{"EmptyBrackets", "[]", nullptr, nullptr},
                    LiteralCase{"TwoCompressions", "2001::db8::1", nullptr, nullptr},
                    LiteralCase{"NineGroups", "1:2:3:4:5:6:7:8:9", nullptr, nullptr},
                    LiteralCase{"SevenGroups", "1:2:3:4:5:6:7", nullptr, nullptr},
                    LiteralCase{"FiveDigitGroup", "2001:0db80::1", nullptr, nullptr},
                    LiteralCase{"LoneColonFirst", ":1:2:3:4:5:6:7", nullptr, nullptr},
                    LiteralCase{"TripleColon", "2001:::1", nullptr, nullptr},
                    LiteralCase{"NotHex", "2001:db8::g", nullptr, nullptr},
                    LiteralCase{"EmptyZone", "fe80::1%", nullptr, nullptr},
                    LiteralCase{"ZoneWithBlank", "fe80::1%eth 0", nullptr, nullptr},
                    LiteralCase{"ZoneWithSlash", "fe80::1%../x", nullptr, nullptr},
                    LiteralCase{"ZoneTooLong", "fe80::1%abcdefghijklmnop", nullptr, nullptr},
                    LiteralCase{"ZoneOutsideBrackets", "[fe80::1]%eth0", nullptr, nullptr},
                    LiteralCase{"MappedBadOctet", "::ffff:198.18.1.256", nullptr, nullptr},
                    LiteralCase{"MappedLeadingZero", "::ffff:198.18.01.2", nullptr, nullptr},
                    LiteralCase{"MappedThreeOctets", "::ffff:198.18.1", nullptr, nullptr},
                    LiteralCase{"MappedJunk", "::ffff:198.18.1.2x", nullptr, nullptr},
                    LiteralCase{"Prefix", "2001:db8::/32", nullptr, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// RFC 5952, section 4, and the forms the lab shows.
TEST(Ipv6Text, IsTheRecommendedForm) {
    const struct {
        const char* address;
        const char* text;
    } rows[] = {
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:DB8::AB", "2001:db8::ab"},                  // lowercase
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
        {"2001:2:0:3::2", "2001:2:0:3::2"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"fe80::1", "fe80::1"},
        {"::ffff:198.18.1.2", "::ffff:198.18.1.2"},  // mapped: the last 32 bits dotted
        {"::c612:102", "::c612:102"},                // only mapped ones are dotted
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Pinger::Ipv6Text(Bytes6(row.address)), row.text) << row.address;
    }
}

TEST(AddressText, ShowsEitherFamily) {
    EXPECT_EQ(Pinger::AddressText(Pinger::IpAddress::V4(0x0201a8c0)), "192.168.1.2");
    EXPECT_EQ(Pinger::AddressText(Pinger::IpAddress{}), "0.0.0.0");
    EXPECT_EQ(Pinger::AddressText(Pinger::IpAddress::V6(Bytes6("2001:2::1"))), "2001:2::1");
    // Loopback's index is 1 in every namespace.
    EXPECT_EQ(Pinger::AddressText(Pinger::IpAddress::V6(Bytes6("fe80::1"), 1)), "fe80::1%lo");
    EXPECT_EQ(Pinger::AddressText(Pinger::IpAddress::V6(Bytes6("fe80::1"), 999999)),
              "fe80::1%999999");
    // The longest text an address can have: 39 characters, the list's IPv6 column less one.
    EXPECT_EQ(Pinger::Ipv6Text(Bytes6("1111:2222:3333:4444:5555:6666:7777:8888")).size(), 39u);
}

TEST(IpAddress, KeepsTheIpv4Value) {
    const Pinger::HostAddress address = static_cast<Pinger::HostAddress>(0xc8c812c6);
    const auto v4 = Pinger::IpAddress::V4(address);
    EXPECT_EQ(v4.Host(), address);
    EXPECT_FALSE(v4.IsV6());
    EXPECT_FALSE(v4.IsNone());
    EXPECT_TRUE(Pinger::IpAddress{}.IsNone());
    EXPECT_TRUE(Pinger::IpAddress::V6(Bytes6("::")).IsNone());
    EXPECT_EQ(Pinger::IpAddress::V6(Bytes6("::1")).Host(), 0);
    // The same bytes in the two families are two addresses.
    EXPECT_NE(Pinger::IpAddress::V6(v4.bytes), v4);
}

TEST(MappedIpv4, OnlyTheMappedPrefix) {
    EXPECT_EQ(Pinger::MappedIpv4(Bytes6("::ffff:198.18.1.2")),
              Pinger::IpAddress::V4(0x020112c6).Host());
    EXPECT_EQ(Pinger::MappedIpv4(Bytes6("::198.18.1.2")), std::nullopt);
    EXPECT_EQ(Pinger::MappedIpv4(Bytes6("::fffe:198.18.1.2")), std::nullopt);
    EXPECT_EQ(Pinger::MappedIpv4(Bytes6("64:ff9b::198.18.1.2")), std::nullopt);
}

TEST(Zones, NameTheInterface) {
    EXPECT_EQ(Pinger::ZoneIndex("lo"), 1u);
    EXPECT_EQ(Pinger::ZoneIndex("1"), 1u);
    EXPECT_EQ(Pinger::ZoneIndex("0"), std::nullopt);
    EXPECT_EQ(Pinger::ZoneIndex("no-such-interface"), std::nullopt);
    EXPECT_TRUE(Pinger::NeedsZone(Bytes6("fe80::1")));
    EXPECT_TRUE(Pinger::NeedsZone(Bytes6("febf::1")));
    EXPECT_TRUE(Pinger::NeedsZone(Bytes6("ff02::1")));
    EXPECT_FALSE(Pinger::NeedsZone(Bytes6("fec0::1")));
    EXPECT_FALSE(Pinger::NeedsZone(Bytes6("2001:2::1")));
    EXPECT_FALSE(Pinger::NeedsZone(Bytes6("ff0e::1")));
}

}  // namespace
