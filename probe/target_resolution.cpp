#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <exception>
#include <optional>
#include <string_view>

#include "probe/pinger.h"
#include "probe/resolver.h"
#include "probe/utf8_text.h"

namespace Pinger {

namespace {

// Texts of this many characters or more are always names ('255.255.255.255' has 15).
constexpr std::size_t NameLength = 16;

// A colon or a bracket belongs to the IPv6 notation: such a text is never read as IPv4
// numbers ("::1.2.3.4" would be 0.2.3.4, "[198.18.6.2]" 0.18.6.2).
bool HasIpv6Marks(std::string_view target) {
    return target.find_first_of(":[]") != std::string_view::npos;
}

// The numeric reading of a target that looks dotted; none when it must go to the resolver.
std::optional<HostAddress> NumericTarget(const std::string& target) {
    if (HasIpv6Marks(target) || Utf8::CharacterCount(target) >= NameLength) {
        return std::nullopt;
    }
    std::array<std::size_t, 3> dots{};
    std::size_t from = 0;
    for (auto& dot : dots) {
        dot = target.find('.', from);
        if (dot == std::string::npos) {
            return std::nullopt;
        }
        from = dot + 1;
    }
    try {
        const std::string_view text = target;
        const double a = LeadingNumber(text.substr(0, dots[0]));
        const double b = LeadingNumber(text.substr(dots[0] + 1, dots[1] - dots[0] - 1));
        const double c = LeadingNumber(text.substr(dots[1] + 1, dots[2] - dots[1] - 1));
        const double d = LeadingNumber(text.substr(dots[2] + 1));
        if (a + b + c + d == 0.0) {
            return std::nullopt;
        }
        return DottedToAddress(target);
    } catch (const std::exception&) {
        // Out of range, overflow, too large for a double: the text is a name after all.
        return std::nullopt;
    }
}

}  // namespace

HostAddress ResolveName(const std::string& name) {
    return Resolver::LookUpName(name).value_or(0);
}

std::string ResolveAddress(HostAddress address) {
    // 0 is "no address" (what a target without answer gives): it has no name, and asking for
    // the name of 0.0.0.0 would only cost a useless query.
    if (address == 0) {
        return {};
    }
    const auto answer = Resolver::LookUpAddress(address);
    return answer ? Resolver::ShownName(*answer) : std::string{};
}

HostAddress TargetAddress(const std::string& target) {
    if (const auto numeric = NumericTarget(target)) {
        return *numeric;
    }
    return ResolveName(target);
}

std::string ResolveIpAddress(const IpAddress& address) {
    if (address.IsNone()) {
        return {};
    }
    const auto answer = Resolver::LookUpAddress(address);
    return answer ? Resolver::ShownName(*answer) : std::string{};
}

namespace {

// An IPv6 literal's address: an IPv4-mapped one is the IPv4 address it carries (traced over
// IPv4, since no IPv6 packet goes to it), a zone must name an interface of this host.
std::optional<IpAddress> LiteralTarget(const std::string& target) {
    const auto literal = ReadIpv6Literal(target);
    if (!literal) {
        return std::nullopt;
    }
    if (const auto mapped = MappedIpv4(literal->bytes)) {
        return IpAddress::V4(*mapped);
    }
    std::uint32_t scope = 0;
    if (!literal->zone.empty()) {
        const auto index = ZoneIndex(literal->zone);
        if (!index) {
            return IpAddress{};  // no such interface: no address
        }
        scope = *index;
    }
    return IpAddress::V6(literal->bytes, scope);
}

// An IPv4 address in brackets, which only IPv6 literals take: its dotted text.
std::optional<std::string> BracketedIpv4(std::string_view target) {
    if (target.size() < 2 || target.front() != '[' || target.back() != ']') {
        return std::nullopt;
    }
    const std::string inner(target.substr(1, target.size() - 2));
    in_addr address{};
    if (inner.find('\0') != std::string::npos || inet_pton(AF_INET, inner.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return inner;
}

}  // namespace

std::string TargetRefusal(const std::string& target) {
    if (const auto inner = BracketedIpv4(target)) {
        return "une adresse IPv4 s'écrit sans crochets («\u00a0" + *inner + "\u00a0»)";
    }
    return {};
}

IpAddress ResolveTarget(const std::string& target, FamilyChoice choice) {
    // What the IPv6 notation reads as an address is that address, whichever family comes
    // first for names; an IPv4 address in brackets is none.
    if (HasIpv6Marks(target)) {
        if (BracketedIpv4(target)) {
            return IpAddress{};
        }
        if (const auto literal = LiteralTarget(target)) {
            const bool wanted = literal->IsV6() ? choice != FamilyChoice::IPv4Only
                                                : choice != FamilyChoice::IPv6Only;
            return wanted ? *literal : IpAddress{};
        }
    } else if (const auto numeric = NumericTarget(target)) {
        // Any other text the IPv4 rules read as an address stays that IPv4 address.
        return choice != FamilyChoice::IPv6Only ? IpAddress::V4(*numeric) : IpAddress{};
    }
    if (choice != FamilyChoice::IPv6Only) {
        if (const HostAddress address = ResolveName(target); address != 0) {
            return IpAddress::V4(address);
        }
        if (choice == FamilyChoice::IPv4Only) {
            return IpAddress{};
        }
    }
    return Resolver::LookUpName6(target).value_or(IpAddress{});
}

// An IPv4 target gives what the IPv4 procedures give; a target without one gives its IPv6
// address, or "0.0.0.0" and no name when it has neither.
std::string TargetIP(const std::string& target) {
    return AddressText(ResolveTarget(target));
}

std::string TargetName(const std::string& target) {
    return ResolveIpAddress(ResolveTarget(target));
}

}  // namespace Pinger
