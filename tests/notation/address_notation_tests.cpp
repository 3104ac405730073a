// Address notation, the leading-number reading and the text rules of the resolver layer.
// Nothing here touches the network.

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "probe/pinger.h"
#include "probe/resolver.h"
#include "probe/shown_text.h"
#include "probe/utf8_text.h"

namespace {

using Pinger::HostAddress;

// The address whose dotted form is a.b.c.d.
HostAddress Address(unsigned a, unsigned b, unsigned c, unsigned d) {
    return static_cast<HostAddress>(a | b << 8 | c << 16 | d << 24);
}

struct NumberCase {
    const char* name;
    std::string text;
    double value;
};

class LeadingNumberReads : public testing::TestWithParam<NumberCase> {};

TEST_P(LeadingNumberReads, Value) {
    const auto& row = GetParam();
    EXPECT_EQ(Pinger::LeadingNumber(row.text), row.value) << '"' << row.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeadingNumberReads,
    testing::Values(
        NumberCase{"Empty", "", 0.0}, NumberCase{"NoNumber", "abc", 0.0},
        NumberCase{"TrailingText", "12abc", 12.0}, NumberCase{"LeadingBlanks", " \t\r\n\v\f7", 7.0},
        NumberCase{"Negative", "-3.5x", -3.5}, NumberCase{"Plus", "+2", 2.0},
        NumberCase{"BlankAfterSign", "- 5", 0.0}, NumberCase{"BlankInside", "1 2", 1.0},
        NumberCase{"CommaIsNoPoint", "1,5", 1.0}, NumberCase{"NoIntegerPart", ".5", 0.5},
        NumberCase{"NoFractionDigits", "5.", 5.0}, NumberCase{"LonePoint", ".", 0.0},
        NumberCase{"SignAndPoint", "-.", 0.0}, NumberCase{"SecondPoint", "1.5.7", 1.5},
        NumberCase{"Exponent", "1e3", 1000.0}, NumberCase{"ExponentSign", "1E+2", 100.0},
        NumberCase{"NegativeExponent", "25e-1", 2.5},
        NumberCase{"ExponentWithoutDigits", "1e", 1.0},
        NumberCase{"ExponentSignWithoutDigits", "1e+", 1.0},
        NumberCase{"ExponentThenLetter", "1ex", 1.0}, NumberCase{"NoHexadecimal", "0x1F", 0.0},
        NumberCase{"NoBasicPrefix", "&H1F", 0.0}, NumberCase{"NoInfinity", "inf", 0.0},
        NumberCase{"NoInfinityWord", "Infinity", 0.0}, NumberCase{"NoNan", "nan", 0.0},
        NumberCase{"NoOtherExponentLetter", "1d2", 1.0},
        NumberCase{"LargestDouble", "1.7976931348623157e308", DBL_MAX},
        NumberCase{"SmallestDenormal", "4.9e-324", std::numeric_limits<double>::denorm_min()},
        NumberCase{"TooSmallIsZero", "1e-400", 0.0},
        NumberCase{"HugeNegativeExponent", "1e-99999999999999999999", 0.0},
        NumberCase{"TinyWithManyZeros", "0." + std::string(100000, '0') + "1", 0.0},
        NumberCase{"LongLeadingZeros", std::string(100000, '0') + "1", 1.0},
        NumberCase{"ArabicDigit", "\xD9\xA1", 0.0},
        NumberCase{"NoBreakSpaceIsNoBlank",
                   "\xC2\xA0"
                   "5",
                   0.0},
        NumberCase{"StopsAtNul",
                   std::string("4\0"
                               "2",
                               3),
                   4.0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LeadingNumber, TooLargeForADoubleOverflows) {
    for (const std::string& text : std::vector<std::string>{
             "1e309", "1.8e308", "-1e400", "1e99999999999999999999", "0.1e310",
             std::string(100000, '9'), "  +" + std::string(400, '1') + "abc"}) {
        EXPECT_THROW(Pinger::LeadingNumber(text), std::overflow_error) << text.substr(0, 40);
    }
}

TEST(AddressToDotted, LeastSignificantByteFirst) {
    EXPECT_EQ(Pinger::AddressToDotted(0), "0.0.0.0");
    EXPECT_EQ(Pinger::AddressToDotted(-1), "255.255.255.255");
    EXPECT_EQ(Pinger::AddressToDotted(0x0100007F), "127.0.0.1");
    EXPECT_EQ(Pinger::AddressToDotted(0x04030201), "1.2.3.4");
    EXPECT_EQ(Pinger::AddressToDotted(std::numeric_limits<HostAddress>::min()), "0.0.0.128");
    EXPECT_EQ(Pinger::AddressToDotted(std::numeric_limits<HostAddress>::max()), "255.255.255.127");
}

struct DottedCase {
    const char* name;
    std::string text;
    HostAddress address;
};

class DottedToAddressReads : public testing::TestWithParam<DottedCase> {};

TEST_P(DottedToAddressReads, Address) {
    const auto& row = GetParam();
    EXPECT_EQ(Pinger::DottedToAddress(row.text), row.address)
        << '"' << row.text.substr(0, 40) << "\" gave "
        << Pinger::AddressToDotted(Pinger::DottedToAddress(row.text));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DottedToAddressReads,
    testing::Values(
        DottedCase{"Plain", "1.2.3.4", 0x04030201},
        DottedCase{"HighByteNegative", "10.0.0.200", Address(10, 0, 0, 200)},
        DottedCase{"AllOnes", "255.255.255.255", -1},
        DottedCase{"LeadingZeros", "192.168.000.001", Address(192, 168, 0, 1)},
        DottedCase{"PartAbove255", "300.1.1.1", Address(0, 1, 1, 1)},
        DottedCase{"Part256", "0.0.0.256", 0},
        DottedCase{"NegativePart", "-1.2.3.4", Address(0, 2, 3, 4)},
        DottedCase{"ThreeParts", "1.2.3", 0}, DottedCase{"Empty", "", 0},
        DottedCase{"NoDot", "1234", 0}, DottedCase{"Letters", "a.b.c.d", 0},
        DottedCase{"DotsOnly", "...", 0}, DottedCase{"EmptyPart", "1..3.4", Address(1, 0, 3, 4)},
        DottedCase{"TrailingText", "1.2.3.4x", 0x04030201},
        DottedCase{"Blanks", " 1. 2.\t3.4 ", 0x04030201},
        DottedCase{"Signs", "+1.+2.+3.+4", 0x04030201},
        DottedCase{"NoHexadecimal", "0x1.2.3.4", Address(0, 2, 3, 4)},
        DottedCase{"Exponent", "1e2.0.0.1", Address(100, 0, 0, 1)},
        // Halves go to the even neighbour: 2.5 -> 2, 3.5 -> 4, 0.5 -> 0, 1.5 -> 2.
        DottedCase{"HalvesToEven", "25e-1.35e-1.5e-1.15e-1", Address(2, 4, 0, 2)},
        DottedCase{"RoundsToNearest", "26e-1.34e-1.2554e-1.-4e-1", Address(3, 3, 255, 0)},
        DottedCase{"LargestInt32Part", "2147483647.0.0.1", Address(0, 0, 0, 1)},
        DottedCase{"SmallestInt32Part", "-2147483648.0.0.1", Address(0, 0, 0, 1)},
        // -2147483648.5 rounds to even, inside 32 bits.
        DottedCase{"HalfBelowSmallestRoundsIn", "-21474836485e-1.0.0.1", Address(0, 0, 0, 1)},
        DottedCase{"NonAscii", "\xC3\xA9.1.1.1", Address(0, 1, 1, 1)},
        DottedCase{"NulInPart",
                   std::string("1.2\0"
                               "9.3.4",
                               9),
                   0x04030201},
        DottedCase{"LongLastPart", "1.2.3." + std::string(100000, '0') + "4", 0x04030201},
        DottedCase{"LongText", std::string(100000, 'a'), 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DottedToAddress, RoundTripsEveryByteValue) {
    for (unsigned b = 0; b < 256; ++b) {
        const HostAddress address = Address(b, 255 - b, (b * 7) & 255, (b * 13 + 1) & 255);
        EXPECT_EQ(Pinger::DottedToAddress(Pinger::AddressToDotted(address)), address) << b;
    }
}

TEST(DottedToAddress, FifthPartIsOutOfRange) {
    for (const std::string& text :
         std::vector<std::string>{"1.2.3.4.5", "1.2.3.4.", "....", "1.2.3.4.5.6.7",
                                  "10.20.30.40.50", "1.2.3.4." + std::string(100000, '.')}) {
        EXPECT_THROW(Pinger::DottedToAddress(text), std::out_of_range) << text.substr(0, 40);
    }
}

TEST(DottedToAddress, PartBeyond32BitsOverflows) {
    // 2147483647.5 rounds to the even 2147483648: the 32-bit check comes after rounding.
    for (const std::string& text :
         std::vector<std::string>{"2147483648.0.0.0", "5e9.0.0.0", "1.2.3.-3e9",
                                  "21474836475e-1.0.0.1", "1e400.0.0.0", "1e308.1e308.1.1"}) {
        EXPECT_THROW(Pinger::DottedToAddress(text), std::overflow_error) << text;
    }
}

// A French locale reads "," as the decimal point in strtod; the notation must not follow it.
TEST(Notation, IgnoresTheUserLocale) {
    if (std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "the fr_FR.UTF-8 locale is missing (scripts/deps.sh test makes it)";
        }
        GTEST_SKIP() << "SKIPPED: the fr_FR.UTF-8 locale is missing; run scripts/deps.sh test";
    }
    // The locale is really active: the C library now reads the comma.
    const double french = std::strtod("0,5", nullptr);
    const double half = Pinger::LeadingNumber("2.5");
    const double comma = Pinger::LeadingNumber("0,4");
    const HostAddress dotted = Pinger::DottedToAddress("1.2.3.4");
    const HostAddress rounded = Pinger::DottedToAddress("1.2.3.35e-1");
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(french, 0.5);
    EXPECT_EQ(half, 2.5);
    EXPECT_EQ(comma, 0.0);
    EXPECT_EQ(dotted, 0x04030201);
    EXPECT_EQ(rounded, 0x04030201);
}

TEST(Utf8, CountsCharactersNotBytes) {
    struct Row {
        std::string text;
        std::size_t count;
    };
    const Row rows[] = {
        {"", 0},
        {"abc", 3},
        {std::string("a\0b", 3), 3},
        {"\xC3\xA9", 1},          // é
        {"\xE2\x82\xAC", 1},      // €
        {"\xF0\x9F\x98\x80", 1},  // an emoji
        {"1.2.3.4\xC3\xA9\xC3\xA9", 9},
        {"\xFF", 1},              // never a UTF-8 byte
        {"\xC3", 1},              // cut short
        {"\x80\x80", 2},          // stray continuation bytes
        {"\xC0\xAF", 2},          // overlong
        {"\xE0\x80\xAF", 3},      // overlong
        {"\xED\xA0\x80", 3},      // surrogate
        {"\xF4\x90\x80\x80", 4},  // past U+10FFFF
        {"\xC3"
         "a",
         2},  // lead byte without its continuation
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Pinger::Utf8::CharacterCount(row.text), row.count)
            << testing::PrintToString(row.text);
    }
}

TEST(Utf8, LeadingCharactersNeverSplitASequence) {
    using Pinger::Utf8::LeadingCharacters;
    EXPECT_EQ(LeadingCharacters("a\xC3\xA9"
                                "b",
                                2),
              "a\xC3\xA9");
    EXPECT_EQ(LeadingCharacters("abc", 10), "abc");
    EXPECT_EQ(LeadingCharacters("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1), "\xF0\x9F\x98\x80");
    EXPECT_EQ(LeadingCharacters("\xFF\xFE", 1), "\xFF");
    EXPECT_EQ(LeadingCharacters("abc", 0), "");
}

TEST(ShownName, TrimsSpacesAfterKeeping255Characters) {
    using Pinger::Resolver::ShownName;
    const std::string e_acute = "\xC3\xA9";
    std::string many_e;
    for (int k = 0; k < 300; ++k) {
        many_e += e_acute;
    }
    EXPECT_EQ(ShownName(" host "), "host");
    EXPECT_EQ(ShownName("host"), "host");
    EXPECT_EQ(ShownName("  a b  "), "a b");
    EXPECT_EQ(ShownName(""), "");
    EXPECT_EQ(ShownName("   "), "");
    EXPECT_EQ(ShownName("\thost "), "\xEF\xBF\xBDhost");  // only spaces go; a tab is replaced
    EXPECT_EQ(ShownName(std::string(300, 'x')), std::string(255, 'x'));
    EXPECT_EQ(ShownName(std::string(255, 'x')), std::string(255, 'x'));
    // The cut comes first: two leading spaces leave room for 253 letters.
    EXPECT_EQ(ShownName("  " + std::string(300, 'x')), std::string(253, 'x'));
    EXPECT_EQ(ShownName(std::string(254, 'x') + " y"), std::string(254, 'x'));
    EXPECT_EQ(ShownName(many_e), many_e.substr(0, 255 * e_acute.size()));
    // A malformed byte counts as one character and becomes one U+FFFD.
    EXPECT_EQ(ShownName(std::string(254, 'x') + "\xFF" + "yz"),
              std::string(254, 'x') + "\xEF\xBF\xBD");
}

// Controls, format characters and malformed UTF-8 become U+FFFD, one per character or stray
// byte; well-formed text without them, accented, right-to-left or neither, is kept.
TEST(ShownText, ReplacesControlsFormatCharactersAndMalformedBytesOnly) {
    using Pinger::ShownText;
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"r1.pelorin.lab", "r1.pelorin.lab"},
        {"caf\xC3\xA9.lab \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
         "caf\xC3\xA9.lab \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
        // Legitimate names of other scripts: Hebrew and Latin mixed, Arabic, Greek, CJK.
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.example.lab",
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.example.lab"},
        {"\xD9\x85\xD8\xB5\xD8\xB1-1.lab \xCE\xB1\xCE\xB2 \xE6\x9D\xB1\xE4\xBA\xAC",
         "\xD9\x85\xD8\xB5\xD8\xB1-1.lab \xCE\xB1\xCE\xB2 \xE6\x9D\xB1\xE4\xBA\xAC"},
        {"", ""},
        {"evil\x1B[31mred", "evil" + R + "[31mred"},
        {std::string("a\0b", 3), "a" + R + "b"},
        {"\x01\x1F\x7F", R + R + R},
        {"\xC2\x80x\xC2\x9B\xC2\x9F", R + "x" + R + R},  // C1, the CSI among them
        // Format characters: U+202E reads "abc\u202Egpj.exe.evil" as "abclive.exe.jpg".
        {"abc\xE2\x80\xAEgpj.exe.evil", "abc" + R + "gpj.exe.evil"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", R + R + R + R},  // U+202A-U+202D
        {"\xE2\x81\xA6"
         "a\xE2\x81\xA7"
         "b\xE2\x81\xA8"
         "c\xE2\x81\xA9",
         R + "a" + R + "b" + R + "c" + R},
        {"z\xE2\x80\x8Bw\xE2\x80\x8Cj\xE2\x80\x8Dl\xE2\x80\x8Er\xE2\x80\x8F",
         "z" + R + "w" + R + "j" + R + "l" + R + "r" + R},  // U+200B-U+200F
        {"\xEF\xBB\xBF"
         "bom",
         R + "bom"},                                        // U+FEFF
        {"l\xE2\x80\xA8p\xE2\x80\xA9", "l" + R + "p" + R},  // U+2028, U+2029
        {"soft\xC2\xADhyphen \xD8\x9C \xE2\x81\xA0", "soft" + R + "hyphen " + R + " " + R},
        {"tag\xF3\xA0\x80\x81\xF3\xA0\x81\xBF", "tag" + R + R},  // U+E0001, U+E007F
        // Their neighbours stay.
        {"\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xB0",
         "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xB0"},
        {"\xFFname\xFE", R + "name" + R},
        {"\xC3", R},                          // cut sequence
        {"\xC0\xAF", R + R},                  // overlong '/'
        {"\xED\xA0\x80", R + R + R},          // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"\xE2\x82", R + R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShownText(c.in), c.out) << testing::PrintToString(c.in);
    }
}

}  // namespace
