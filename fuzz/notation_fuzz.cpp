// Address notation on arbitrary text: the leading-number reading and DottedToAddress may fail
// only in the ways they declare, and every address survives a round trip through its text; an
// IPv6 literal's RFC 5952 text reads back as the same address.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "probe/ip_address.h"
#include "probe/pinger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    try {
        (void)Pinger::LeadingNumber(text);
    } catch (const std::overflow_error&) {
    }

    bool failed = false;
    Pinger::HostAddress address = 0;
    try {
        address = Pinger::DottedToAddress(text);
    } catch (const std::out_of_range&) {
        failed = true;
    } catch (const std::overflow_error&) {
        failed = true;
    }
    std::size_t dots = 0;
    for (char c : text) {
        dots += c == '.' ? 1 : 0;
    }
    // Four or more dots always write a fifth part; an address needs exactly three.
    if ((dots >= 4 && !failed) || (address != 0 && dots != 3)) {
        std::abort();
    }

    if (const auto literal = Pinger::ReadIpv6Literal(text)) {
        const auto again = Pinger::ReadIpv6Literal(Pinger::Ipv6Text(literal->bytes));
        if (!again || again->bytes != literal->bytes || !again->zone.empty()) {
            std::abort();
        }
    }
    if (size >= 16) {
        Pinger::Ipv6Bytes bytes{};
        std::memcpy(bytes.data(), data, bytes.size());
        const auto literal = Pinger::ReadIpv6Literal(Pinger::Ipv6Text(bytes));
        if (!literal || literal->bytes != bytes) {
            std::abort();
        }
    }

    if (size >= 4) {
        std::int32_t value = 0;
        std::memcpy(&value, data, sizeof value);
        if (Pinger::DottedToAddress(Pinger::AddressToDotted(value)) != value) {
            std::abort();
        }
    }
    return 0;
}
