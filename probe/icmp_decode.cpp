#include "probe/icmp_decode.h"

#include <linux/errqueue.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "probe/icmp_bytes.h"
#include "probe/icmp_extensions.h"
#include "probe/ip_status.h"

namespace Pinger::Icmp {

namespace {

constexpr std::uint8_t IcmpProtocol = 1;
constexpr std::size_t IpHeaderMin = 20;
constexpr std::size_t IcmpHeaderSize = EchoHeaderSize;

// Four address bytes as they lie: the first octet becomes the least significant byte.
HostAddress AddressAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return static_cast<HostAddress>(value);
}

Answer EchoReplyAnswer(std::span<const std::uint8_t> icmp, HostAddress from) {
    const std::size_t echoed = icmp.size() - IcmpHeaderSize;
    return {echoed > ReplyRoom ? IpStatus::BufTooSmall : IpStatus::Success, from};
}

// The IPv4 header at the start of `bytes`: its length, or 0 when it is not a whole one.
std::size_t IpHeaderLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < IpHeaderMin || (bytes[0] >> 4) != 4) {
        return 0;
    }
    const std::size_t length = static_cast<std::size_t>(bytes[0] & 0x0f) * 4;
    return length >= IpHeaderMin && length <= bytes.size() ? length : 0;
}

}  // namespace

std::optional<std::uint32_t> StatusOfIcmpError(std::uint8_t type, std::uint8_t code) {
    switch (type) {
        case TypeUnreachable:
            switch (code) {
                case 0:   // network
                case 6:   // network unknown
                case 9:   // network administratively prohibited
                case 11:  // network for this type of service
                    return IpStatus::DestNetUnreachable;
                case 2:
                    return IpStatus::DestProtUnreachable;
                case 3:
                    return IpStatus::DestPortUnreachable;
                case 4:
                    return IpStatus::PacketTooBig;
                case 5:
                    return IpStatus::BadRoute;
                default:  // host, host unknown, prohibited, precedence and unassigned codes
                    return IpStatus::DestHostUnreachable;
            }
        case TypeTimeExceeded:
            return code == 1 ? IpStatus::TtlExpiredReassem : IpStatus::TtlExpiredTransit;
        case TypeParameterProblem:
            return IpStatus::ParamProblem;
        default:  // source quench, redirects and the rest do not end an exchange
            return std::nullopt;
    }
}

std::uint32_t StatusOfSendError(int error) {
    switch (error) {
        case ENETUNREACH:
        case ENETDOWN:
            return IpStatus::DestNetUnreachable;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return IpStatus::DestHostUnreachable;
        case EMSGSIZE:
            return IpStatus::PacketTooBig;
        case ENOBUFS:
        case ENOMEM:
            return IpStatus::NoResources;
        default:
            return IpStatus::GeneralFailure;
    }
}

Cause CauseOfIcmpError(std::uint8_t type, std::uint8_t code) {
    // Network, host, and communication administratively prohibited (RFC 1812).
    const bool prohibited = code == 9 || code == 10 || code == 13;
    return type == TypeUnreachable && prohibited ? Cause::AdministrativelyProhibited : Cause::None;
}

Cause CauseOfSendError(int error) {
    switch (error) {
        case EINVAL:
            return Cause::BlackholeRoute;
        case EACCES:
            return Cause::Forbidden;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return Cause::NoRoute;
        case EPERM:
            return Cause::SendRefused;
        default:
            return Cause::None;
    }
}

Answer SendErrorAnswer(int error) {
    return Answer{StatusOfSendError(error), 0, {}, CauseOfSendError(error)};
}

std::optional<ProbeAnswer> MatchRawPacket(std::span<const std::uint8_t> packet,
                                          HostAddress destination, std::uint16_t identifier) {
    const std::size_t outer = IpHeaderLength(packet);
    if (outer == 0 || packet[9] != IcmpProtocol) {
        return std::nullopt;
    }
    const std::size_t total = Be16(packet, 2);
    if (total < outer || total > packet.size()) {
        return std::nullopt;  // truncated, or a length that contradicts the header
    }
    const HostAddress from = AddressAt(packet, 12);
    const auto icmp = packet.subspan(outer, total - outer);
    if (icmp.size() < IcmpHeaderSize) {
        return std::nullopt;
    }
    if (icmp[0] == TypeEchoReply) {
        // Only the probed host answers an echo; a reply from anyone else is forged.
        const auto sequence = OurEcho(icmp, TypeEchoReply, identifier);
        if (!sequence || from != destination) {
            return std::nullopt;
        }
        return ProbeAnswer{sequence, EchoReplyAnswer(icmp, from)};
    }
    const auto status = StatusOfIcmpError(icmp[0], icmp[1]);
    if (!status) {
        return std::nullopt;
    }
    // The error quotes the IP header of our request and at least the 8 bytes after it.
    const auto quoted = icmp.subspan(IcmpHeaderSize);
    const std::size_t inner = IpHeaderLength(quoted);
    if (inner == 0 || quoted[9] != IcmpProtocol || AddressAt(quoted, 16) != destination) {
        return std::nullopt;
    }
    const auto sequence = OurEcho(quoted.subspan(inner), TypeEchoRequest, identifier);
    if (!sequence) {
        return std::nullopt;
    }
    return ProbeAnswer{
        sequence,
        Answer{*status, from, ExtensionsOfIcmpError(icmp, Family::IPv4).value_or(Extensions{}),
               CauseOfIcmpError(icmp[0], icmp[1])}};
}

std::optional<ProbeAnswer> MatchDatagramMessage(std::span<const std::uint8_t> message,
                                                HostAddress from, HostAddress destination,
                                                std::uint16_t identifier) {
    const auto sequence = OurEcho(message, TypeEchoReply, identifier);
    if (!sequence || from != destination) {
        return std::nullopt;
    }
    return ProbeAnswer{sequence, EchoReplyAnswer(message, from)};
}

std::optional<ProbeAnswer> MatchErrorQueueMessage(std::span<const std::uint8_t> extendedError,
                                                  std::span<const std::uint8_t> quoted,
                                                  std::optional<HostAddress> destination,
                                                  HostAddress probed, std::uint16_t identifier) {
    sock_extended_err error{};
    if (extendedError.size() < sizeof error) {
        return std::nullopt;
    }
    std::memcpy(&error, extendedError.data(), sizeof error);
    if (destination && *destination != probed) {
        return std::nullopt;
    }
    if (error.ee_origin == SO_EE_ORIGIN_LOCAL) {
        // Queued by our own send; it may quote the request, or nothing.
        return ProbeAnswer{OurEcho(quoted, TypeEchoRequest, identifier),
                           SendErrorAnswer(static_cast<int>(error.ee_errno))};
    }
    if (error.ee_origin != SO_EE_ORIGIN_ICMP || !destination) {
        return std::nullopt;
    }
    const auto sequence = OurEcho(quoted, TypeEchoRequest, identifier);
    if (!sequence) {
        return std::nullopt;
    }
    const auto status = StatusOfIcmpError(error.ee_type, error.ee_code);
    if (!status) {
        return std::nullopt;
    }
    // The offender's address follows the extended error.
    HostAddress offender = 0;
    const auto rest = extendedError.subspan(sizeof error);
    sockaddr_in address{};
    if (rest.size() >= sizeof address) {
        std::memcpy(&address, rest.data(), sizeof address);
        if (address.sin_family == AF_INET) {
            offender = static_cast<HostAddress>(address.sin_addr.s_addr);
        }
    }
    // Where the kernel found the extension structure in `quoted`, behind our 20-byte header.
    return ProbeAnswer{
        sequence,
        Answer{*status, offender,
               ExtensionsInQuote(quoted, error.ee_rfc4884.len, IpHeaderMin).value_or(Extensions{}),
               CauseOfIcmpError(error.ee_type, error.ee_code)}};
}

}  // namespace Pinger::Icmp
