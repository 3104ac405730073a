// Target resolution against the real system resolver. Runs inside the network lab, whose hosts
// file (the client's /etc/hosts) holds the entries listed in tests/lab_suites.cmake.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

#include "probe/pinger.h"
#include "probe/resolver.h"

namespace {

using Pinger::HostAddress;

HostAddress Address(unsigned a, unsigned b, unsigned c, unsigned d) {
    return static_cast<HostAddress>(a | b << 8 | c << 16 | d << 24);
}

// Kept in step with tests/lab_suites.cmake, which writes them into the hosts file.
const std::string LongName = std::string(300, 'x') + ".pelorin.lab";
const std::string VeryLongName = std::string(2000, 'y') + ".pelorin.lab";

class Lab : public testing::Test {
  protected:
    void SetUp() override {
        // Outside the lab the lookups would leave the machine.
        ASSERT_NE(std::getenv("PELORIN_LAB_HOSTS"), nullptr)
            << "run through tests/lab/lab.sh (ctest does): lookups must stay in the lab";
    }
};

struct TargetCase {
    const char* name;
    std::string target;
    HostAddress address;
};

class TargetAddressChooses : public Lab, public testing::WithParamInterface<TargetCase> {};

TEST_P(TargetAddressChooses, NumbersOrResolver) {
    const auto& row = GetParam();
    EXPECT_EQ(Pinger::AddressToDotted(Pinger::TargetAddress(row.target)),
              Pinger::AddressToDotted(row.address))
        << testing::PrintToString(row.target.substr(0, 40));
}

const std::string Eacute = "\xC3\xA9";

std::string Repeat(const std::string& text, int count) {
    std::string result;
    for (int k = 0; k < count; ++k) {
        result += text;
    }
    return result;
}

// Rows marked "numeric" have a hosts entry (or a resolver reading of their own) that would
// give a different address had the text been looked up.
INSTANTIATE_TEST_SUITE_P(
    Table, TargetAddressChooses,
    testing::Values(
        TargetCase{"NameWithoutDot", "localhost", Address(127, 0, 0, 1)},
        TargetCase{"Loopback", "127.0.0.1", Address(127, 0, 0, 1)},
        TargetCase{"NumericOverHostsEntry", "a.b.c.1", Address(0, 0, 0, 1)},
        TargetCase{"LettersSumToZero", "a.b.c.d", Address(198, 18, 7, 2)},
        TargetCase{"ZeroSumsToZero", "0.0.0.0", 0},
        TargetCase{"TwoDots", "server.office.lan", Address(198, 18, 7, 4)},
        TargetCase{"OneDot", "a.b", Address(198, 18, 7, 5)},
        TargetCase{"FifteenCharacters", "192.168.000.001", Address(192, 168, 0, 1)},
        // Still 15: read as numbers, decimal; the resolver would read "010" as octal 8.
        TargetCase{"FifteenCharactersNotOctal", "192.168.001.010", Address(192, 168, 1, 10)},
        // The resolver reads "010" as octal 8.
        TargetCase{"NumericDecimalNotOctal", "010.0.0.1", Address(10, 0, 0, 1)},
        // The resolver reads "0x1" as 1.
        TargetCase{"NumericNoHexadecimal", "0x1.0.0.1", Address(0, 0, 0, 1)},
        // The resolver refuses a leading blank.
        TargetCase{"NumericLeadingBlank", " 1.2.3.4", Address(1, 2, 3, 4)},
        TargetCase{"NumericPartAbove255", "300.1.1.1", Address(0, 1, 1, 1)},
        TargetCase{"NumericTrailingText", "1.2.3.4x", Address(1, 2, 3, 4)},
        TargetCase{"FifthPartGoesToResolver", "a.b.c.1.x", Address(198, 18, 7, 8)},
        // The resolver answers no name made of digits and dots only, whatever the hosts file.
        TargetCase{"FifthPartWithoutAnswer", "10.20.30.40.50", 0},
        TargetCase{"OverflowGoesToResolver", "5e9.0.0.0", Address(198, 18, 7, 10)},
        TargetCase{"InfiniteSumGoesToResolver", "1e308.1e308.1.1", Address(198, 18, 7, 6)},
        TargetCase{"TooLargeForDoubleGoesToResolver", "1.2.3.1e999", Address(198, 18, 7, 7)},
        TargetCase{"SignedSumToZero", "1.-1.0.0", Address(198, 18, 7, 9)},
        TargetCase{"DotsOnly", "...", Address(198, 18, 7, 11)},
        TargetCase{"SixteenWithTrailingBlank", "100.100.100.100 ", 0},
        // 14 characters in 21 bytes: still short enough to be read as numbers.
        TargetCase{"NumericCountsCharacters", "1.2.3.4" + Repeat(Eacute, 7), Address(1, 2, 3, 4)},
        TargetCase{"SixteenCharacters", "1.2.3.4" + Repeat(Eacute, 9), Address(198, 18, 7, 13)},
        TargetCase{"NonAsciiName", "caf" + Eacute + ".pelorin.lab", Address(198, 18, 7, 15)},
        TargetCase{"Empty", "", 0}, TargetCase{"UnknownName", "unknown.pelorin.lab", 0},
        TargetCase{"VeryLongText", std::string(100000, 'z'), 0},
        TargetCase{"VeryLongDottedText", "1.2.3." + std::string(100000, '4'), 0},
        // The hosts file has 'a.b.c.d': the NUL must not cut the name down to it.
        TargetCase{"NulNotTruncated", std::string("a.b.c.d\0x", 9), 0},
        TargetCase{"NulInNumbers", std::string("1.2.3.4\0x", 9), Address(1, 2, 3, 4)}),
    [](const auto& row) { return std::string(row.param.name); });

// Texts with a colon or a bracket, for each family choice (AddressText; "0.0.0.0" is none): an
// IPv6 literal is that IPv6 address, whatever dots it holds, never the IPv4 address a reading
// of its numbers would give; an IPv4 address in brackets is refused; the IDNA form is never
// taken of an address in fullwidth digits or with an invisible character in it.
struct LiteralCase {
    const char* name;
    std::string target;
    const char* any;
    const char* ipv4;
    const char* ipv6;
};

void PrintTo(const LiteralCase& row, std::ostream* out) {
    *out << row.name;
}

class LiteralTarget : public Lab, public testing::WithParamInterface<LiteralCase> {};

TEST_P(LiteralTarget, IsTheAddressTyped) {
    using Pinger::FamilyChoice;
    const auto& row = GetParam();
    EXPECT_EQ(Pinger::AddressText(Pinger::ResolveTarget(row.target, FamilyChoice::Any)), row.any);
    EXPECT_EQ(Pinger::AddressText(Pinger::ResolveTarget(row.target, FamilyChoice::IPv4Only)),
              row.ipv4);
    EXPECT_EQ(Pinger::AddressText(Pinger::ResolveTarget(row.target, FamilyChoice::IPv6Only)),
              row.ipv6);
}

const std::string ZeroWidthSpace = "\u200B";

std::string Fullwidth(const std::string& ascii) {
    std::string text;
    for (const char c : ascii) {
        if (c >= '0' && c <= '9') {
            // U+FF10..U+FF19
            text += "\xEF\xBC";
            text += static_cast<char>(0x90 + (c - '0'));
        } else {
            text += c;
        }
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiteralTarget,
    testing::Values(
        LiteralCase{"Ipv4Compatible", "::1.2.3.4", "::102:304", "0.0.0.0", "::102:304"},
        LiteralCase{"DottedTail", "10::1.2.3.4", "10::102:304", "0.0.0.0", "10::102:304"},
        LiteralCase{"DiscardPrefix", "100::198.18.6.2", "100::c612:602", "0.0.0.0",
                    "100::c612:602"},
        LiteralCase{"FifteenCharacters", "2001:2::0.0.0.2", "2001:2::2", "0.0.0.0", "2001:2::2"},
        LiteralCase{"Bracketed", "[2001:2::0.0.0.2]", "2001:2::2", "0.0.0.0", "2001:2::2"},
        LiteralCase{"Zone", "fe80::1%lo", "fe80::1%lo", "0.0.0.0", "fe80::1%lo"},
        LiteralCase{"BracketedZoneNumber", "[fe80::1%1]", "fe80::1%lo", "0.0.0.0", "fe80::1%lo"},
        LiteralCase{"Mapped", "::ffff:198.18.6.2", "198.18.6.2", "198.18.6.2", "0.0.0.0"},
        LiteralCase{"BracketedMapped", "[::ffff:198.18.6.2]", "198.18.6.2", "198.18.6.2",
                    "0.0.0.0"},
        LiteralCase{"BracketedIpv4", "[198.18.6.2]", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        LiteralCase{"BracketedLenientIpv4", "[1.2.3.4x]", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        LiteralCase{"Port", "1.2.3.4:80", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        LiteralCase{"TextAfterTheLiteral", "::1.2.3.4x", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        // The IPv4 notation is as before wherever there is no colon and no bracket.
        LiteralCase{"Dotted", "198.18.6.2", "198.18.6.2", "198.18.6.2", "0.0.0.0"},
        LiteralCase{"DottedTrailingText", "1.2.3.4x", "1.2.3.4", "1.2.3.4", "0.0.0.0"},
        LiteralCase{"InvisibleInLiteral", "2001:2::" + ZeroWidthSpace + "2", "0.0.0.0", "0.0.0.0",
                    "0.0.0.0"},
        LiteralCase{"FullwidthLiteral", Fullwidth("2001:2::2"), "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        LiteralCase{"FullwidthDotted", Fullwidth("198.18.6.2"), "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        // Superscript digits, whose IDNA forms are the digits.
        LiteralCase{"SuperscriptDotted",
                    "\xC2\xB9\xE2\x81\xB9\xE2\x81\xB8.\xC2\xB9\xE2\x81\xB8.\xE2\x81\xB6.\xC2\xB2",
                    "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        // Known to the hosts file by its IDNA form only, which the invisible character hides.
        LiteralCase{"InvisibleInName", "cr" + ZeroWidthSpace + "\xC3\xA8me.pelorin.lab", "0.0.0.0",
                    "0.0.0.0", "0.0.0.0"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Lab, OnlyAnIpv4AddressInBracketsIsRefused) {
    EXPECT_EQ(Pinger::TargetRefusal("[198.18.6.2]"),
              "une adresse IPv4 s'écrit sans crochets (\u00AB\u00A0198.18.6.2\u00A0\u00BB)");
    for (const char* target : {"198.18.6.2", "[2001:2::2]", "[1.2.3.4x]", "[198.18.6.2", "[]"}) {
        EXPECT_EQ(Pinger::TargetRefusal(target), "") << target;
    }
}

TEST_F(Lab, ResolveNameGivesFirstAddressOfTheAnswer) {
    EXPECT_EQ(Pinger::ResolveName("localhost"), Address(127, 0, 0, 1));
    EXPECT_EQ(Pinger::ResolveName("alias.pelorin.lab"), Address(198, 18, 7, 16));
    EXPECT_EQ(Pinger::ResolveName("multi.pelorin.lab"), Address(198, 18, 7, 19));
    EXPECT_EQ(Pinger::ResolveName(LongName), Address(198, 18, 7, 17));
    EXPECT_EQ(Pinger::ResolveName("unknown.pelorin.lab"), 0);
    EXPECT_EQ(Pinger::ResolveName("trunc"), Address(198, 18, 7, 21));
    EXPECT_EQ(Pinger::ResolveName(std::string("trunc\0.x", 8)), 0);
    EXPECT_EQ(Pinger::ResolveName(std::string(1, '\0')), 0);
}

// A name with accents that the hosts file holds as typed is found as typed; one it holds only
// in its IDNA form is found through that form; an ASCII name is never rewritten.
TEST_F(Lab, ResolveNameTriesTheIdnaFormOfANameWithAccents) {
    EXPECT_EQ(Pinger::ResolveName("caf" + Eacute + ".pelorin.lab"), Address(198, 18, 7, 15));
    EXPECT_EQ(Pinger::ResolveName("cr\xC3\xA8me.pelorin.lab"), Address(198, 18, 7, 23));
    EXPECT_EQ(Pinger::ResolveName("xn--crme-6oa.pelorin.lab"), Address(198, 18, 7, 23));
    EXPECT_EQ(Pinger::TargetIP("\xC3\xA7"
                               "a.pelorin.lab"),
              "198.18.7.24");
    EXPECT_EQ(Pinger::ResolveName("cr\xC3\xA8mes.pelorin.lab"), 0);
    // Not UTF-8: no IDNA form, and no crash.
    EXPECT_EQ(Pinger::ResolveName("cr\xE8me.pelorin.lab"), 0);
}

TEST_F(Lab, ResolveAddressGivesTheOfficialName) {
    EXPECT_EQ(Pinger::ResolveAddress(Address(127, 0, 0, 1)), "localhost");
    EXPECT_EQ(Pinger::ResolveAddress(Address(198, 18, 7, 16)), "official.pelorin.lab");
    EXPECT_EQ(Pinger::ResolveAddress(Address(198, 18, 7, 15)), "caf" + Eacute + ".pelorin.lab");
    EXPECT_EQ(Pinger::ResolveAddress(Address(198, 18, 99, 99)), "");
    EXPECT_EQ(Pinger::ResolveAddress(Address(198, 18, 7, 17)), LongName.substr(0, 255));
    // Longer than the resolver's usual room for a name.
    EXPECT_EQ(Pinger::ResolveAddress(Address(198, 18, 7, 18)), VeryLongName.substr(0, 255));
    EXPECT_EQ(Pinger::Resolver::LookUpAddress(Address(198, 18, 7, 18)), VeryLongName);
}

TEST_F(Lab, NoAddressHasNoName) {
    // The hosts file names 0.0.0.0, yet "no address" is never looked up.
    ASSERT_EQ(Pinger::Resolver::LookUpAddress(0), "zero.pelorin.lab");
    EXPECT_EQ(Pinger::ResolveAddress(0), "");
    EXPECT_EQ(Pinger::TargetName("unknown.pelorin.lab"), "");
    EXPECT_EQ(Pinger::TargetIP("unknown.pelorin.lab"), "0.0.0.0");
}

TEST_F(Lab, TargetIPAndTargetName) {
    EXPECT_EQ(Pinger::TargetIP("localhost"), "127.0.0.1");
    EXPECT_EQ(Pinger::TargetName("127.0.0.1"), "localhost");
    EXPECT_EQ(Pinger::TargetIP("alias.pelorin.lab"), "198.18.7.16");
    EXPECT_EQ(Pinger::TargetName("alias.pelorin.lab"), "official.pelorin.lab");
    EXPECT_EQ(Pinger::TargetName("198.18.7.16"), "official.pelorin.lab");
    EXPECT_EQ(Pinger::TargetName("198.18.99.99"), "");
    EXPECT_EQ(Pinger::TargetIP("a.b.c.1"), "0.0.0.1");
}

TEST_F(Lab, NothingIsCached) {
    const std::string name = "late.pelorin.lab";
    ASSERT_EQ(Pinger::TargetAddress(name), 0);
    ASSERT_EQ(Pinger::ResolveAddress(Address(198, 18, 7, 30)), "");
    {
        std::ofstream hosts(std::getenv("PELORIN_LAB_HOSTS"), std::ios::app);
        hosts << "198.18.7.30\t" << name << '\n';
        ASSERT_TRUE(hosts.good());
    }
    EXPECT_EQ(Pinger::TargetAddress(name), Address(198, 18, 7, 30));
    EXPECT_EQ(Pinger::ResolveAddress(Address(198, 18, 7, 30)), name);
}

// Under a French locale strtod would read '0,4' as 0.4 and take this text as numbers.
TEST_F(Lab, TargetAddressIgnoresTheUserLocale) {
    if (std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "the fr_FR.UTF-8 locale is missing (scripts/deps.sh test makes it)";
        }
        GTEST_SKIP() << "SKIPPED: the fr_FR.UTF-8 locale is missing; run scripts/deps.sh test";
    }
    const HostAddress comma = Pinger::TargetAddress("0,4.0.0.0");
    const HostAddress dotted = Pinger::TargetAddress("1.2.3.4");
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(comma, Address(198, 18, 7, 22));
    EXPECT_EQ(dotted, Address(1, 2, 3, 4));
}

}  // namespace
