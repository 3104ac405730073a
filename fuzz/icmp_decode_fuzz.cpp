// The decoders of what an ICMP or ICMPv6 socket reads, on arbitrary bytes: raw IPv4 packets,
// raw ICMPv6 messages, datagram socket messages and error-queue messages of both families. The
// first bytes choose the probes being matched (destination and identifier); an answer is
// accepted only with our identifier in it, and names the sequence the message carries.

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
    // 1 byte of choices, 4 + 2 bytes of destination and identifier, 2 bytes unused (so that
    // the corpus keeps its meaning).
    if (size < 9) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    Pinger::HostAddress destination = 0;
    std::memcpy(&destination, data + 1, 4);
    const auto identifier = static_cast<std::uint16_t>(data[5] << 8 | data[6]);
    const std::span<const std::uint8_t> rest(data + 9, size - 9);

    // IPv6 addresses from the destination's bytes, repeated.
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
                Pinger::Icmp6::MatchRawMessage(rest, from6, destination6, identifier);
            // An echo reply only from the destination; an error only quoting it.
            if (matched && (rest.size() < 8 || (rest[0] == 129 && from6 != destination6) ||
                            (rest[0] != 129 && rest.size() < 56))) {
                std::abort();
            }
            break;
        }
        case 4: {
            const auto matched =
                Pinger::Icmp6::MatchDatagramMessage(rest, from6, destination6, identifier);
            if (matched && (rest.size() < 8 || rest[0] != 129 || from6 != destination6 ||
                            Be16(rest, 4) != identifier)) {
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
                                                        identifier);
            break;
        }
        case 0: {
            const auto matched = MatchRawPacket(rest, destination, identifier);
            if (matched && (rest.size() < 28 || rest[9] != 1 || !matched->sequence)) {
                std::abort();
            }
            break;
        }
        case 1: {
            const Pinger::HostAddress from = (choice & 0x40) ? destination : 0x0100A8C0;
            const auto matched = MatchDatagramMessage(rest, from, destination, identifier);
            if (matched && (rest.size() < 8 || rest[0] != 0 || Be16(rest, 4) != identifier ||
                            matched->sequence != Be16(rest, 6) || from != destination ||
                            matched->answer.address != from)) {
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
            std::optional<Pinger::HostAddress> addressee;
            if (choice & 0x80) {
                addressee = (choice & 0x40) ? destination : destination ^ 1;
            }
            (void)MatchErrorQueueMessage(control, quoted, addressee, destination, identifier);
            break;
        }
    }
    (void)StatusOfIcmpError(choice, size > 9 ? data[9] : 0);
    (void)Pinger::Icmp6::StatusOfIcmp6Error(choice, size > 9 ? data[9] : 0);
    (void)StatusOfSendError(static_cast<int>(identifier));
    return 0;
}
