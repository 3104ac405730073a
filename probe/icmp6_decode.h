#pragma once

// Decoding of what an ICMPv6 socket reads into the status and address of one reply record, as
// icmp_decode.h does for ICMP. Pure functions on bytes: nothing here touches a socket.
// Neighbour discovery, router advertisements, redirects and multicast listener messages are
// never an answer. The sender's address carries no zone: the socket that read it knows it.

#include <cstdint>
#include <optional>
#include <span>

#include "probe/ip_address.h"
#include "probe/probe_answer.h"

namespace Pinger::Icmp6 {

inline constexpr std::uint8_t TypeUnreachable = 1;
inline constexpr std::uint8_t TypePacketTooBig = 2;
inline constexpr std::uint8_t TypeTimeExceeded = 3;
inline constexpr std::uint8_t TypeParameterProblem = 4;
inline constexpr std::uint8_t TypeEchoRequest = 128;
inline constexpr std::uint8_t TypeEchoReply = 129;

// The status of an ICMPv6 error message; nullopt for every other type.
std::optional<std::uint32_t> StatusOfIcmp6Error(std::uint8_t type, std::uint8_t code);

// An ICMPv6 message as a raw ICMPv6 socket reads it (no IPv6 header), sent by `from`. An echo
// reply answers only when it comes from the destination; an error only when it quotes an IPv6
// header towards the destination and our echo request after it.
std::optional<ProbeAnswer> MatchRawMessage(std::span<const std::uint8_t> message,
                                           const Ipv6Bytes& from, const Ipv6Bytes& destination,
                                           std::uint16_t identifier);

// An ICMPv6 message from an ICMPv6 datagram socket: only echo replies arrive there.
std::optional<ProbeAnswer> MatchDatagramMessage(std::span<const std::uint8_t> message,
                                                const Ipv6Bytes& from, const Ipv6Bytes& destination,
                                                std::uint16_t identifier);

// A message from an ICMPv6 datagram socket's error queue: `extendedError` is the IPV6_RECVERR
// control data (the extended error followed by the offender's sockaddr_in6), `quoted` the data
// read with it (our echo header and what follows), `addressee` the address in msg_name.
std::optional<ProbeAnswer> MatchErrorQueueMessage(std::span<const std::uint8_t> extendedError,
                                                  std::span<const std::uint8_t> quoted,
                                                  std::optional<Ipv6Bytes> addressee,
                                                  const Ipv6Bytes& probed,
                                                  std::uint16_t identifier);

}  // namespace Pinger::Icmp6
