// The decoders of what an ICMP socket reads, on arbitrary bytes: raw IPv4 packets, datagram
// socket messages and error-queue messages. The first bytes choose the probe being matched;
// an answer is accepted only with the probe's own identifier and sequence in it.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "probe/icmp_decode.h"

namespace {

std::uint16_t Be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Pinger::Icmp;
    // 1 byte of choices, 4 + 2 + 2 bytes of probe key.
    if (size < 9) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    ProbeKey probe;
    std::memcpy(&probe.destination, data + 1, 4);
    probe.identifier = static_cast<std::uint16_t>(data[5] << 8 | data[6]);
    probe.sequence = static_cast<std::uint16_t>(data[7] << 8 | data[8]);
    const std::span<const std::uint8_t> rest(data + 9, size - 9);

    switch (choice % 3) {
        case 0: {
            const auto answer = DecodeRawPacket(rest, probe);
            if (answer && (rest.size() < 28 || rest[9] != 1)) {
                std::abort();
            }
            break;
        }
        case 1: {
            const auto answer = DecodeDatagramMessage(rest, 0x0100A8C0, probe);
            if (answer && (rest.size() < 8 || rest[0] != 0 || Be16(rest, 4) != probe.identifier ||
                           Be16(rest, 6) != probe.sequence || answer->address != 0x0100A8C0)) {
                std::abort();
            }
            break;
        }
        default: {
            // The control data's length comes from the input, the quoted bytes are the rest.
            const std::size_t controlLength = rest.empty() ? 0 : rest[0] % 64;
            const auto after = rest.empty() ? rest : rest.subspan(1);
            const std::size_t split = controlLength < after.size() ? controlLength : after.size();
            const auto control = after.first(split);
            const auto quoted = after.subspan(split);
            std::optional<Pinger::HostAddress> destination;
            if (choice & 0x80) {
                destination = (choice & 0x40) ? probe.destination : probe.destination ^ 1;
            }
            (void)DecodeErrorQueueMessage(control, quoted, destination, probe);
            break;
        }
    }
    (void)StatusOfIcmpError(choice, size > 9 ? data[9] : 0);
    (void)StatusOfSendError(static_cast<int>(probe.identifier));
    return 0;
}
