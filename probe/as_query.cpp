#include "probe/as_query.h"

#include <array>
#include <vector>

#include "probe/shown_text.h"

namespace Pinger::As {

namespace {

struct Block {
    std::uint8_t first, second, third;
    int length;  // prefix length in bits, 3 to 24
};

// IPv4 blocks that are not global unicast (IANA's special-purpose registry, RFC 6890 and
// later): never asked.
constexpr std::array<Block, 17> NotGlobal4 = {{
    {0, 0, 0, 8},
    {10, 0, 0, 8},
    {100, 64, 0, 10},
    {127, 0, 0, 8},
    {169, 254, 0, 16},
    {172, 16, 0, 12},
    {192, 0, 0, 24},
    {192, 0, 2, 24},
    {192, 31, 196, 24},
    {192, 52, 193, 24},
    {192, 88, 99, 24},
    {192, 168, 0, 16},
    {192, 175, 48, 24},
    {198, 18, 0, 15},
    {198, 51, 100, 24},
    {203, 0, 113, 24},
    {224, 0, 0, 3},  // multicast and the reserved 240/4 after it, broadcast included
}};

bool InBlock(const Ipv6Bytes& bytes, const Block& block) {
    const std::uint32_t address = static_cast<std::uint32_t>(bytes[0]) << 24 |
                                  static_cast<std::uint32_t>(bytes[1]) << 16 |
                                  static_cast<std::uint32_t>(bytes[2]) << 8;
    const std::uint32_t network = static_cast<std::uint32_t>(block.first) << 24 |
                                  static_cast<std::uint32_t>(block.second) << 16 |
                                  static_cast<std::uint32_t>(block.third) << 8;
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.length);
    return (address & mask) == (network & mask);
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> Fields(std::string_view txt) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const auto bar = txt.find('|', at);
        fields.push_back(
            Trimmed(txt.substr(at, bar == std::string_view::npos ? txt.npos : bar - at)));
        if (bar == std::string_view::npos) {
            return fields;
        }
        at = bar + 1;
    }
}

}  // namespace

bool IsAskable(const IpAddress& address) {
    const Ipv6Bytes& b = address.bytes;
    if (!address.IsV6()) {
        for (const Block& block : NotGlobal4) {
            if (InBlock(b, block)) {
                return false;
            }
        }
        return true;
    }
    // Global unicast is 2000::/3; within it, the IETF's protocol assignments (2001::/23, the
    // benchmark range 2001:2::/48 among them), documentation (2001:db8::/32, 3fff::/20) and
    // 6to4 (2002::/16, an IPv4 address inside).
    if ((b[0] & 0xe0) != 0x20) {
        return false;
    }
    const bool protocolAssignments = b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02;
    const bool documentation = (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) ||
                               (b[0] == 0x3f && b[1] == 0xff && (b[2] & 0xf0) == 0);
    const bool sixToFour = b[0] == 0x20 && b[1] == 0x02;
    return !protocolAssignments && !documentation && !sixToFour;
}

std::string OriginQuery(const IpAddress& address, std::string_view zone) {
    std::string name;
    if (!address.IsV6()) {
        for (int i = 3; i >= 0; --i) {
            name += std::to_string(address.bytes[static_cast<std::size_t>(i)]) + ".";
        }
        return name + "origin." + std::string(zone);
    }
    constexpr char digits[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
        const std::uint8_t byte = address.bytes[static_cast<std::size_t>(i)];
        name += digits[byte & 0x0f];
        name += '.';
        name += digits[byte >> 4];
        name += '.';
    }
    return name + "origin6." + std::string(zone);
}

std::string HolderQuery(std::uint32_t asn, std::string_view zone) {
    return "AS" + std::to_string(asn) + "." + std::string(zone);
}

std::optional<Origin> ReadOrigin(std::string_view txt) {
    const auto fields = Fields(txt);
    if (fields.size() < 2) {
        return std::nullopt;
    }
    // "64496" or, for a prefix several announce, "64496 64497".
    const std::string_view first = fields[0].substr(0, fields[0].find(' '));
    if (first.empty() || first.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t asn = 0;
    for (const char c : first) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        asn = asn * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (asn == 0 || asn > 0xffffffffU) {
        return std::nullopt;
    }
    return Origin{static_cast<std::uint32_t>(asn), ShownText(fields[1])};
}

std::optional<std::string> ReadHolder(std::string_view txt) {
    const auto fields = Fields(txt);
    if (fields.size() < 5 || fields[4].empty()) {
        return std::nullopt;
    }
    return ShownText(fields[4]);
}

}  // namespace Pinger::As
