// The numeric branch of TargetAddress on arbitrary text, with the resolver replaced at link
// time: a text read as numbers must be what DottedToAddress makes of it, and a text of 16
// characters or more, or with fewer than three dots, must go to the resolver.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "probe/pinger.h"
#include "probe/resolver.h"
#include "probe/utf8_text.h"

namespace {

// An address no numeric reading of a short text can give back when the resolver is not asked
// (198.18.255.254 only answers from the fake below).
constexpr Pinger::HostAddress ResolverAnswer = static_cast<Pinger::HostAddress>(0xFEFF12C6u);
bool resolverAsked = false;

}  // namespace

namespace Pinger::Resolver {

std::optional<HostAddress> LookUpName(const std::string&) {
    resolverAsked = true;
    return ResolverAnswer;
}

std::optional<IpAddress> LookUpName6(const std::string&) {
    return std::nullopt;
}

std::optional<std::string> LookUpAddress(HostAddress) {
    return std::nullopt;
}

std::optional<std::string> LookUpAddress(const IpAddress&) {
    return std::nullopt;
}

std::string ShownName(std::string_view answer) {
    return std::string(answer);
}

}  // namespace Pinger::Resolver

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    resolverAsked = false;
    const Pinger::HostAddress address = Pinger::TargetAddress(text);  // never throws

    std::size_t dots = 0;
    for (char c : text) {
        dots += c == '.' ? 1 : 0;
    }
    const bool mayBeNumeric = Pinger::Utf8::CharacterCount(text) < 16 && dots >= 3;
    if (!mayBeNumeric && !resolverAsked) {
        std::abort();
    }
    if (resolverAsked && address != ResolverAnswer) {
        std::abort();
    }
    if (!resolverAsked) {
        // Read as numbers: exactly what DottedToAddress gives, which therefore did not fail.
        try {
            if (Pinger::DottedToAddress(text) != address) {
                std::abort();
            }
        } catch (const std::exception&) {
            std::abort();
        }
    }
    return 0;
}
