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

// The numeric reading of a target that looks dotted; none when it must go to the resolver.
std::optional<HostAddress> NumericTarget(const std::string& target) {
    if (Utf8::CharacterCount(target) >= NameLength) {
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

}  // namespace

IpAddress ResolveTarget(const std::string& target, FamilyChoice choice) {
    if (choice == FamilyChoice::IPv4Only) {
        return TargetAddress(target);
    }
    // A text the IPv4 rules read as an address stays that IPv4 address.
    if (const auto numeric = NumericTarget(target)) {
        return choice == FamilyChoice::Any ? IpAddress::V4(*numeric) : IpAddress{};
    }
    if (const auto literal = LiteralTarget(target)) {
        if (choice == FamilyChoice::IPv6Only && !literal->IsV6()) {
            return IpAddress{};
        }
        return *literal;
    }
    if (choice == FamilyChoice::Any) {
        if (const HostAddress address = ResolveName(target); address != 0) {
            return IpAddress::V4(address);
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
