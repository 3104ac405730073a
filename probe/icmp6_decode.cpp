#include "probe/icmp6_decode.h"

#include <linux/errqueue.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "probe/icmp_bytes.h"
#include "probe/icmp_decode.h"
#include "probe/icmp_extensions.h"
#include "probe/ip_status.h"

namespace Pinger::Icmp6 {

namespace {

using Icmp::Be16;
using Icmp::OurEcho;
constexpr std::size_t IcmpHeaderSize = Icmp::EchoHeaderSize;
constexpr std::size_t Ipv6HeaderSize = 40;
constexpr std::uint8_t NextHeaderIcmp6 = 58;

// The address as an answer carries it; :: is none, as an IPv4 0 is.
IpAddress Sender(const Ipv6Bytes& bytes) {
    const bool none =
        std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
    return none ? IpAddress{} : IpAddress::V6(bytes);
}

Ipv6Bytes BytesAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    Ipv6Bytes address{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), address.size(), address.begin());
    return address;
}

std::optional<ProbeAnswer> EchoReply(std::span<const std::uint8_t> message, const Ipv6Bytes& from,
                                     const Ipv6Bytes& destination, std::uint16_t identifier) {
    // Only the probed host answers an echo; a reply from anyone else is forged.
    const auto sequence = OurEcho(message, TypeEchoReply, identifier);
    if (!sequence || from != destination) {
        return std::nullopt;
    }
    const std::size_t echoed = message.size() - IcmpHeaderSize;
    return ProbeAnswer{
        sequence,
        {echoed > Icmp::ReplyRoom ? IpStatus::BufTooSmall : IpStatus::Success, Sender(from)}};
}

}  // namespace

std::optional<std::uint32_t> StatusOfIcmp6Error(std::uint8_t type, std::uint8_t code) {
    switch (type) {
        case TypeUnreachable:
            switch (code) {
                case 0:
                    return IpStatus::DestNetUnreachable;  // no route to destination
                case 1:
                    return IpStatus::DestProhibited;
                case 2:
                    return IpStatus::DestScopeMismatch;  // beyond scope of source address
                case 3:
                    return IpStatus::DestHostUnreachable;  // address unreachable
                case 4:
                    return IpStatus::DestPortUnreachable;
                case 5:
                    return IpStatus::SourcePolicyFailed;
                case 6:
                    return IpStatus::RejectRoute;
                case 7:
                    return IpStatus::BadRoute;  // error in a source routing header
                default:
                    return IpStatus::DestUnreachable;
            }
        case TypePacketTooBig:
            return IpStatus::PacketTooBig;
        case TypeTimeExceeded:
            return code == 1 ? IpStatus::TtlExpiredReassem : IpStatus::TtlExpiredTransit;
        case TypeParameterProblem:
            return IpStatus::ParamProblem;
        default:  // echo, neighbour discovery, redirects, multicast listeners and the rest
            return std::nullopt;
    }
}

std::optional<ProbeAnswer> MatchRawMessage(std::span<const std::uint8_t> message,
                                           const Ipv6Bytes& from, const Ipv6Bytes& destination,
                                           std::uint16_t identifier) {
    if (message.size() < IcmpHeaderSize) {
        return std::nullopt;
    }
    if (message[0] == TypeEchoReply) {
        return EchoReply(message, from, destination, identifier);
    }
    const auto status = StatusOfIcmp6Error(message[0], message[1]);
    if (!status) {
        return std::nullopt;
    }
    // The error quotes the IPv6 header of our request and the echo header after it; our
    // requests carry no extension header.
    const auto quoted = message.subspan(IcmpHeaderSize);
    if (quoted.size() < Ipv6HeaderSize + IcmpHeaderSize || (quoted[0] >> 4) != 6 ||
        quoted[6] != NextHeaderIcmp6 || BytesAt(quoted, 24) != destination) {
        return std::nullopt;
    }
    const auto sequence = OurEcho(quoted.subspan(Ipv6HeaderSize), TypeEchoRequest, identifier);
    if (!sequence) {
        return std::nullopt;
    }
    return ProbeAnswer{
        sequence,
        {*status, Sender(from),
         Icmp::ExtensionsOfIcmpError(message, Family::IPv6).value_or(Icmp::Extensions{})}};
}

std::optional<ProbeAnswer> MatchDatagramMessage(std::span<const std::uint8_t> message,
                                                const Ipv6Bytes& from, const Ipv6Bytes& destination,
                                                std::uint16_t identifier) {
    return EchoReply(message, from, destination, identifier);
}

std::optional<ProbeAnswer> MatchErrorQueueMessage(std::span<const std::uint8_t> extendedError,
                                                  std::span<const std::uint8_t> quoted,
                                                  std::optional<Ipv6Bytes> addressee,
                                                  const Ipv6Bytes& probed,
                                                  std::uint16_t identifier) {
    sock_extended_err error{};
    if (extendedError.size() < sizeof error) {
        return std::nullopt;
    }
    std::memcpy(&error, extendedError.data(), sizeof error);
    if (addressee && *addressee != probed) {
        return std::nullopt;
    }
    if (error.ee_origin == SO_EE_ORIGIN_LOCAL) {
        // Queued by our own send; it may quote the request, or nothing.
        return ProbeAnswer{OurEcho(quoted, TypeEchoRequest, identifier),
                           Icmp::SendErrorAnswer(static_cast<int>(error.ee_errno))};
    }
    if (error.ee_origin != SO_EE_ORIGIN_ICMP6 || !addressee) {
        return std::nullopt;
    }
    const auto sequence = OurEcho(quoted, TypeEchoRequest, identifier);
    const auto status = StatusOfIcmp6Error(error.ee_type, error.ee_code);
    if (!sequence || !status) {
        return std::nullopt;
    }
    // The offender's address follows the extended error.
    Ipv6Bytes offender{};
    const auto rest = extendedError.subspan(sizeof error);
    sockaddr_in6 address{};
    if (rest.size() >= sizeof address) {
        std::memcpy(&address, rest.data(), sizeof address);
        if (address.sin6_family == AF_INET6) {
            std::memcpy(offender.data(), &address.sin6_addr, offender.size());
        }
    }
    // Where the kernel found the extension structure in `quoted`, behind the 40-byte header.
    return ProbeAnswer{sequence,
                       {*status, Sender(offender),
                        Icmp::ExtensionsInQuote(quoted, error.ee_rfc4884.len, Ipv6HeaderSize)
                            .value_or(Icmp::Extensions{})}};
}

}  // namespace Pinger::Icmp6
