#pragma once

// The ICMP and ICMPv6 sockets under the echo service: what differs between the two families,
// chosen once per socket, how each kind of socket is opened and filtered, and what one read
// from it gives (the packet, its sender, the kernel's arrival stamp).

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "probe/arrival_clock.h"
#include "probe/clock.h"
#include "probe/ip_address.h"
#include "probe/probe_answer.h"

namespace Pinger::Icmp {

// Large enough for any IPv4 packet or ICMPv6 message, so that no message is ever cut.
inline constexpr std::size_t MessageRoom = 65536;

// The decoders of one family, on what a socket reads: `from` and `named` are its msg_name.
using MatchMessage = std::optional<ProbeAnswer> (*)(std::span<const std::uint8_t> message,
                                                    const sockaddr_storage& from, socklen_t named,
                                                    const IpAddress& destination,
                                                    std::uint16_t identifier);
using MatchError = std::optional<ProbeAnswer> (*)(std::span<const std::uint8_t> extendedError,
                                                  std::span<const std::uint8_t> quoted,
                                                  const sockaddr_storage& from, socklen_t named,
                                                  const IpAddress& destination,
                                                  std::uint16_t identifier);

// Everything that differs between an ICMP and an ICMPv6 socket.
struct IcmpFamily {
    Family family;
    int domain;         // AF_INET, AF_INET6
    int protocol;       // IPPROTO_ICMP, IPPROTO_ICMPV6
    int level;          // of the options below and of the error queue's records
    int receiveErrors;  // IP_RECVERR, IPV6_RECVERR: the option, and its records' type
    int hopLimit;       // IP_TTL, IPV6_UNICAST_HOPS
    // IP_RECVERR_RFC4884, IPV6_RECVERR_RFC4884: the error queue says where an error's
    // extension structure lies (interface, MPLS labels).
    int receiveExtensions;
    // Requests go out as IP fragments when they exceed the path MTU (no DF flag). IPv6
    // routers never fragment: a request larger than the path gets packet-too-big.
    bool allowFragments;
    // On a raw socket: only the kinds of message that can answer an echo request.
    void (*passAnswerKinds)(int socket);
    // On a raw socket: only the answers that carry our identifier (a socket filter).
    void (*keepOnlyIdentifier)(int socket, std::uint16_t identifier);
    // Our echo request, header and data.
    std::vector<std::uint8_t> (*request)(std::uint16_t identifier, std::uint16_t sequence,
                                         std::string_view data);
    MatchMessage matchRaw;       // a raw socket's message
    MatchMessage matchDatagram;  // a datagram ("ping") socket's message
    MatchError matchError;       // a datagram socket's error queue message
};

const IcmpFamily& IcmpFamilyOf(Family family);

// Each returns the descriptor, or -1 with errno set.
// A datagram ("ping") socket, with the error queue on: without it a ping socket never reports
// time-exceeded nor most unreachables.
int OpenDatagramSocket(const IcmpFamily& family);
// A raw socket that lets through only the kinds that can answer an echo request.
int OpenRawSocket(const IcmpFamily& family);

// Asks the kernel to stamp each message with when it reached the host.
void StampArrivals(int socket);
// When the message read at `now` (`wall` on the wall clock) reached the host, from the kernel's
// stamp on it as `clock` places it; `now` without one.
Clock::time_point ArrivalTime(msghdr& message, const ArrivalClock& clock, Clock::time_point now,
                              ArrivalClock::Wall::time_point wall);
// Takes the socket's pending error, which would fail the next send.
void ClearSocketError(int socket);
// The port a ping socket was bound to on its first send: the identifier the kernel puts in
// our requests. None before.
std::optional<std::uint16_t> BoundIdentifier(int socket);

// Room for one message of recvmsg: the packet into `buffer` (MessageRoom bytes), its sender and
// its ancillary data (an error queue's record, the arrival stamp).
struct ReceivedMessage {
    alignas(cmsghdr) std::array<char, 512> control{};
    sockaddr_storage from{};
    iovec io;
    msghdr message{};

    explicit ReceivedMessage(std::uint8_t* buffer);
    ReceivedMessage(const ReceivedMessage&) = delete;
    ReceivedMessage& operator=(const ReceivedMessage&) = delete;
};

}  // namespace Pinger::Icmp
