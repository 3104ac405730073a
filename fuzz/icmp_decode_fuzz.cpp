// The decoders of what an ICMP or ICMPv6 socket reads, on arbitrary bytes: raw IPv4 packets,
// raw ICMPv6 messages, datagram socket messages and error-queue messages of both families. The
// first bytes choose the probe being matched; an answer is accepted only with the probe's own
// identifier and sequence in it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "probe/icmp6_decode.h"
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

    // IPv6 addresses from the probe key's bytes, repeated.
    Pinger::Ipv6Bytes destination6{};
    for (std::size_t i = 0; i < destination6.size(); ++i) {
        destination6[i] = data[1 + i % 4];
    }
    Pinger::Ipv6Bytes other6 = destination6;
    other6[15] ^= 1;
    const Pinger::Ipv6Bytes& from6 = (choice & 0x40) ? destination6 : other6;
    switch (choice % 6) {
        case 3: {
            const auto matched =
                Pinger::Icmp6::MatchRawMessage(rest, from6, destination6, probe.identifier);
            // An echo reply only from the destination; an error only quoting it.
            if (matched && (rest.size() < 8 || (rest[0] == 129 && from6 != destination6) ||
                            (rest[0] != 129 && rest.size() < 56))) {
                std::abort();
            }
            break;
        }
        case 4: {
            const auto matched =
                Pinger::Icmp6::MatchDatagramMessage(rest, from6, destination6, probe.identifier);
            if (matched && (rest.size() < 8 || rest[0] != 129 || from6 != destination6 ||
                            Be16(rest, 4) != probe.identifier)) {
                std::abort();
            }
            break;
        }
        case 5: {
            const std::size_t split =
                rest.empty() ? 0 : std::min<std::size_t>(rest[0] % 64, rest.size() - 1);
            const auto control = rest.empty() ? rest : rest.subspan(1, split);
            const auto quoted = rest.empty() ? rest : rest.subspan(1 + split);
            (void)Pinger::Icmp6::MatchErrorQueueMessage(control, quoted, from6, destination6,
                                                        probe.identifier);
            break;
        }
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
    (void)Pinger::Icmp6::StatusOfIcmp6Error(choice, size > 9 ? data[9] : 0);
    (void)StatusOfSendError(static_cast<int>(probe.identifier));
    return 0;
}
