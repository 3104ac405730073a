#include "probe/address_notation.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace Pinger {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Adds a decimal digit to an exponent without overflowing: past a billion the exact value no
// longer matters, the number is out of any double's range either way.
std::int64_t AddDigit(std::int64_t value, char digit) {
    constexpr std::int64_t Saturated = 1'000'000'000;
    return value >= Saturated ? Saturated : value * 10 + (digit - '0');
}

// Halves go to the even neighbour, as the original conversion to a 32-bit integer did: a text
// keeps the value it always had.
std::int32_t RoundToInt32(double value) {
    double rounded = std::floor(value);
    const double rest = value - rounded;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(rounded, 2.0) != 0.0)) {
        rounded += 1.0;
    }
    if (!(rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
        throw std::overflow_error("address part does not fit in 32 bits");
    }
    return static_cast<std::int32_t>(rounded);
}

std::uint8_t ReadPart(std::string_view part) {
    const std::int32_t value = RoundToInt32(LeadingNumber(part));
    return value < 0 || value > 255 ? 0 : static_cast<std::uint8_t>(value);
}

}  // namespace

// The read is done by hand rather than with strtod so that the user's locale (a French one
// takes "," as the decimal point) cannot change it; std::from_chars does the exact conversion.
double LeadingNumber(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::size_t start = at;

    // Where the first significant digit sits relative to the decimal point tells a value too
    // large from a value too small when the conversion says "out of range".
    std::int64_t integer_digits = 0;  // significant digits before the point
    std::int64_t leading_zeros = 0;   // zeros after the point before the first significant digit
    bool significant = false;
    bool any_digit = false;
    while (at < text.size() && IsDigit(text[at])) {
        significant = significant || text[at] != '0';
        integer_digits += significant ? 1 : 0;
        any_digit = true;
        ++at;
    }
    if (at < text.size() && text[at] == '.') {
        std::size_t fraction = at + 1;
        while (fraction < text.size() && IsDigit(text[fraction])) {
            if (!significant && text[fraction] != '0') {
                significant = true;
            } else if (!significant) {
                ++leading_zeros;
            }
            any_digit = true;
            ++fraction;
        }
        // "5." is 5; a lone "." is no number.
        if (any_digit) {
            at = fraction;
        }
    }
    if (!any_digit) {
        return 0.0;
    }
    std::int64_t exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t digits = at + 1;
        bool exponent_negative = false;
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
            exponent_negative = text[digits] == '-';
            ++digits;
        }
        // "1e" and "1e+" are 1: the exponent counts only with a digit.
        if (digits < text.size() && IsDigit(text[digits])) {
            while (digits < text.size() && IsDigit(text[digits])) {
                exponent = AddDigit(exponent, text[digits]);
                ++digits;
            }
            exponent = exponent_negative ? -exponent : exponent;
            at = digits;
        }
    }

    double value = 0.0;
    const char* const first = text.data() + start;
    const char* const last = text.data() + at;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        const std::int64_t magnitude =
            exponent + (integer_digits > 0 ? integer_digits : -leading_zeros);
        if (magnitude > 0) {
            throw std::overflow_error("number too large for a double");
        }
        value = 0.0;  // too small: it reads as zero
    } else if (error != std::errc{} || end != last) {
        throw std::logic_error("number scan and conversion disagree");
    }
    return negative ? -value : value;
}

std::string AddressToDotted(HostAddress address) {
    const auto bits = static_cast<std::uint32_t>(address);
    std::string dotted;
    for (int shift = 0; shift < 32; shift += 8) {
        if (shift > 0) {
            dotted += '.';
        }
        dotted += std::to_string((bits >> shift) & 0xFFu);
    }
    return dotted;
}

HostAddress DottedToAddress(const std::string& text) {
    // Slots 1 to 4; a text with a fifth part writes past them.
    std::uint8_t bytes[4] = {};
    const auto store = [&bytes](int slot, std::uint8_t value) {
        if (slot < 1 || slot > 4) {
            throw std::out_of_range("address has more than four parts");
        }
        bytes[slot - 1] = value;
    };

    int parts = 0;
    std::string_view rest = text;
    while (parts <= 3) {
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos) {
            break;
        }
        ++parts;
        store(parts, ReadPart(rest.substr(0, dot)));
        rest.remove_prefix(dot + 1);
    }
    ++parts;
    store(parts, ReadPart(rest));
    if (parts != 4) {
        return 0;
    }
    const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    return static_cast<HostAddress>(bits);
}

}  // namespace Pinger
