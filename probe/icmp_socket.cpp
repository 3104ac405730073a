#include "probe/icmp_socket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "probe/icmp6_decode.h"
#include "probe/icmp_decode.h"
#include "probe/icmp_request.h"

namespace Pinger::Icmp {

namespace {

// One level serves both the options and the error queue's records.
static_assert(SOL_IP == IPPROTO_IP && SOL_IPV6 == IPPROTO_IPV6);

// Kernels before 5.9 lack the option: a ping socket then finds only the structures of routers
// that predate RFC 4884, at their fixed place; a raw socket reads the whole message anyway.
void ReceiveExtensions(int socket, const IcmpFamily& family) {
    const int on = 1;
    setsockopt(socket, family.level, family.receiveExtensions, &on, sizeof on);
}

void AllowFragments(int socket) {
    const int value = IP_PMTUDISC_DONT;
    setsockopt(socket, IPPROTO_IP, IP_MTU_DISCOVER, &value, sizeof value);
}

void PassIcmpAnswerKinds(int socket) {
    // A raw socket sees every ICMP message of the host.
    icmp_filter filter{};
    filter.data = ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) |
                    (1U << ICMP_TIME_EXCEEDED) | (1U << ICMP_PARAMETERPROB));
    setsockopt(socket, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
}

void PassIcmp6AnswerKinds(int socket) {
    // Neighbour discovery, router advertisements, redirects and multicast listener messages
    // never come here.
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (const int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG,
                           ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB}) {
        ICMP6_FILTER_SETPASS(type, &filter);
    }
    setsockopt(socket, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
}

// Socket filter instructions: a jump on equality, and a statement.
sock_filter jump(std::uint32_t value, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, ifTrue, ifFalse, value};
}

sock_filter statement(std::uint16_t code, std::uint32_t value) {
    return sock_filter{code, 0, 0, value};
}

template <std::size_t Size>
void AttachFilter(int socket, std::array<sock_filter, Size>& code) {
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // Without the filter every message is still checked by the decoders, only at a higher cost.
    setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

// On a raw socket, lets the kernel drop what is not ours before it wakes us: only echo replies
// with our identifier, and errors quoting an echo request with our identifier, get through. A
// flood of foreign ICMP then costs the trace nothing.
void KeepOnlyIcmpIdentifier(int socket, std::uint16_t identifier) {
    std::array<sock_filter, 17> code{{
        statement(BPF_LDX | BPF_B | BPF_MSH, 0),     // 0: X = IP header length
        statement(BPF_LD | BPF_B | BPF_IND, 0),      // 1: A = ICMP type
        jump(ICMP_ECHOREPLY, 0, 2),                  // 2
        statement(BPF_LD | BPF_H | BPF_IND, 4),      // 3: A = echo identifier
        jump(identifier, 10, 11),                    // 4: keep / drop
        jump(ICMP_DEST_UNREACH, 2, 0),               // 5
        jump(ICMP_TIME_EXCEEDED, 1, 0),              // 6
        jump(ICMP_PARAMETERPROB, 0, 8),              // 7
        statement(BPF_LD | BPF_B | BPF_IND, 8),      // 8: quoted IP header's first byte
        statement(BPF_ALU | BPF_AND | BPF_K, 0x0f),  // 9
        statement(BPF_ALU | BPF_LSH | BPF_K, 2),     // 10: its length
        statement(BPF_ALU | BPF_ADD | BPF_X, 0),     // 11
        statement(BPF_MISC | BPF_TAX, 0),            // 12: X = both headers
        statement(BPF_LD | BPF_H | BPF_IND, 12),     // 13: the quoted echo's identifier
        jump(identifier, 0, 1),                      // 14
        statement(BPF_RET | BPF_K, 0xffff),          // 15: keep the whole packet
        statement(BPF_RET | BPF_K, 0),               // 16: drop
    }};
    AttachFilter(socket, code);
}

// The same for a raw ICMPv6 socket, which reads messages without their IPv6 header: an error
// quotes the 40-byte IPv6 header of our request, then our echo header. ICMP6_FILTER has let
// through only echo replies and errors.
void KeepOnlyIcmp6Identifier(int socket, std::uint16_t identifier) {
    // A load past the message's end drops it: a cut message is never ours.
    std::array<sock_filter, 8> code{{
        statement(BPF_LD | BPF_B | BPF_ABS, 0),   // 0: A = ICMPv6 type
        jump(ICMP6_ECHO_REPLY, 0, 2),             // 1
        statement(BPF_LD | BPF_H | BPF_ABS, 4),   // 2: A = echo identifier
        jump(identifier, 2, 3),                   // 3: keep / drop
        statement(BPF_LD | BPF_H | BPF_ABS, 52),  // 4: the quoted echo's identifier
        jump(identifier, 0, 1),                   // 5
        statement(BPF_RET | BPF_K, 0xffff),       // 6: keep the whole message
        statement(BPF_RET | BPF_K, 0),            // 7: drop
    }};
    AttachFilter(socket, code);
}

// The IPv4 address in a socket address of that family.
std::optional<HostAddress> Ipv4Of(const sockaddr_storage& address, socklen_t length) {
    if (length < sizeof(sockaddr_in) || address.ss_family != AF_INET) {
        return std::nullopt;
    }
    sockaddr_in v4{};
    std::memcpy(&v4, &address, sizeof v4);
    return static_cast<HostAddress>(v4.sin_addr.s_addr);
}

std::optional<Ipv6Bytes> Ipv6Of(const sockaddr_storage& address, socklen_t length) {
    if (length < sizeof(sockaddr_in6) || address.ss_family != AF_INET6) {
        return std::nullopt;
    }
    sockaddr_in6 v6{};
    std::memcpy(&v6, &address, sizeof v6);
    Ipv6Bytes bytes{};
    std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
    return bytes;
}

// The decoders behind the socket calls' addresses. A raw IPv4 packet names its sender in its
// own header.
std::optional<ProbeAnswer> MatchRaw4(std::span<const std::uint8_t> message, const sockaddr_storage&,
                                     socklen_t, const IpAddress& destination,
                                     std::uint16_t identifier) {
    return MatchRawPacket(message, destination.Host(), identifier);
}

std::optional<ProbeAnswer> MatchDatagram4(std::span<const std::uint8_t> message,
                                          const sockaddr_storage& from, socklen_t named,
                                          const IpAddress& destination, std::uint16_t identifier) {
    return MatchDatagramMessage(message, Ipv4Of(from, named).value_or(0), destination.Host(),
                                identifier);
}

std::optional<ProbeAnswer> MatchError4(std::span<const std::uint8_t> extendedError,
                                       std::span<const std::uint8_t> quoted,
                                       const sockaddr_storage& from, socklen_t named,
                                       const IpAddress& destination, std::uint16_t identifier) {
    return MatchErrorQueueMessage(extendedError, quoted, Ipv4Of(from, named), destination.Host(),
                                  identifier);
}

// An ICMPv6 socket's message matches only with a sender of that family.
template <auto Match>
std::optional<ProbeAnswer> MatchFrom6(std::span<const std::uint8_t> message,
                                      const sockaddr_storage& from, socklen_t named,
                                      const IpAddress& destination, std::uint16_t identifier) {
    const auto sender = Ipv6Of(from, named);
    if (!sender) {
        return std::nullopt;
    }
    return Match(message, *sender, destination.bytes, identifier);
}

std::optional<ProbeAnswer> MatchError6(std::span<const std::uint8_t> extendedError,
                                       std::span<const std::uint8_t> quoted,
                                       const sockaddr_storage& from, socklen_t named,
                                       const IpAddress& destination, std::uint16_t identifier) {
    return Icmp6::MatchErrorQueueMessage(extendedError, quoted, Ipv6Of(from, named),
                                         destination.bytes, identifier);
}

constexpr IcmpFamily Icmp4Rules{
    Family::IPv4,
    AF_INET,
    IPPROTO_ICMP,
    IPPROTO_IP,
    IP_RECVERR,
    IP_TTL,
    IP_RECVERR_RFC4884,
    true,
    PassIcmpAnswerKinds,
    KeepOnlyIcmpIdentifier,
    Icmp::EchoRequestBytes,
    MatchRaw4,
    MatchDatagram4,
    MatchError4,
};

constexpr IcmpFamily Icmp6Rules{
    Family::IPv6,
    AF_INET6,
    IPPROTO_ICMPV6,
    IPPROTO_IPV6,
    IPV6_RECVERR,
    IPV6_UNICAST_HOPS,
    IPV6_RECVERR_RFC4884,
    false,
    PassIcmp6AnswerKinds,
    KeepOnlyIcmp6Identifier,
    Icmp6::EchoRequestBytes,
    MatchFrom6<Icmp6::MatchRawMessage>,
    MatchFrom6<Icmp6::MatchDatagramMessage>,
    MatchError6,
};

}  // namespace

const IcmpFamily& IcmpFamilyOf(Family family) {
    return family == Family::IPv6 ? Icmp6Rules : Icmp4Rules;
}

int OpenDatagramSocket(const IcmpFamily& family) {
    const int fd = socket(family.domain, SOCK_DGRAM | SOCK_CLOEXEC, family.protocol);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    if (setsockopt(fd, family.level, family.receiveErrors, &on, sizeof on) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    ReceiveExtensions(fd, family);
    if (family.allowFragments) {
        AllowFragments(fd);
    }
    return fd;
}

int OpenRawSocket(const IcmpFamily& family) {
    const int fd = socket(family.domain, SOCK_RAW | SOCK_CLOEXEC, family.protocol);
    if (fd < 0) {
        return -1;
    }
    family.passAnswerKinds(fd);
    ReceiveExtensions(fd, family);
    if (family.allowFragments) {
        AllowFragments(fd);
    }
    return fd;
}

void StampArrivals(int socket) {
    // Answers are judged by when they reached the host, not by when the trace read them.
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

Clock::time_point ArrivalTime(msghdr& message, const ArrivalClock& clock, Clock::time_point now,
                              ArrivalClock::Wall::time_point wall) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS &&
            header->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
            const auto stamped = ArrivalClock::Wall::time_point(
                std::chrono::duration_cast<ArrivalClock::Wall::duration>(
                    std::chrono::seconds{stamp.tv_sec} + std::chrono::nanoseconds{stamp.tv_nsec}));
            return clock.Arrival(stamped, now, wall);
        }
    }
    return now;
}

void ClearSocketError(int socket) {
    int pending = 0;
    socklen_t length = sizeof pending;
    getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length);
}

std::optional<std::uint16_t> BoundIdentifier(int socket) {
    // sin_port and sin6_port lie at the same place.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    sockaddr_in port{};
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        std::memcpy(&port, &local, sizeof port);
    }
    if (port.sin_port == 0) {
        return std::nullopt;
    }
    return ntohs(port.sin_port);
}

ReceivedMessage::ReceivedMessage(std::uint8_t* buffer) : io{buffer, MessageRoom} {
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
}

}  // namespace Pinger::Icmp
