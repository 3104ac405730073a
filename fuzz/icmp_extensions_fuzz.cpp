// The ICMP extension decoders on arbitrary bytes: a whole ICMP or ICMPv6 error, and the quoted
// data of an error queue with an offset. The first byte chooses the family and the reading, the
// next two the kernel's offset. What a decoder accepts must hold together.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "probe/icmp_extensions.h"

namespace {

void Check(const std::optional<Pinger::Icmp::Extensions>& found) {
    if (!found) {
        return;
    }
    // A structure holds at least one object; every field is within its range.
    if (found->Empty()) {
        std::abort();
    }
    for (const auto& entry : found->labels) {
        if (entry.label >= (1U << 20) || entry.trafficClass > 7) {
            std::abort();
        }
    }
    for (const auto& info : found->interfaces) {
        if (info.name && info.name->size() > 63) {
            std::abort();
        }
    }
    for (const auto& other : found->others) {
        if (other.length < 4 || other.classNum == 2) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    const std::size_t offset = static_cast<std::size_t>(data[1] << 8 | data[2]);
    const std::span<const std::uint8_t> rest(data + 3, size - 3);
    const auto family = (choice & 1) != 0 ? Pinger::Family::IPv6 : Pinger::Family::IPv4;
    switch ((choice >> 1) % 3) {
        case 0:
            Check(Pinger::Icmp::ExtensionsOfIcmpError(rest, family));
            break;
        case 1:
            Check(Pinger::Icmp::ExtensionsInQuote(rest, offset % 512,
                                                  family == Pinger::Family::IPv6 ? 40 : 20));
            break;
        default:
            Check(Pinger::Icmp::DecodeExtensionStructure(rest));
            break;
    }
    return 0;
}
