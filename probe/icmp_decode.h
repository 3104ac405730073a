#pragma once

// Decoding of what an ICMP socket reads: whether it answers one of our probes towards a
// destination (our identifier in it), which one (the sequence it carries) and what it says.
// Pure functions on bytes: nothing here touches a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/host_address.h"
#include "probe/ip_address.h"
#include "probe/probe_answer.h"

namespace Pinger::Icmp {

inline constexpr std::uint8_t TypeEchoReply = 0;
inline constexpr std::uint8_t TypeUnreachable = 3;
inline constexpr std::uint8_t TypeEchoRequest = 8;
inline constexpr std::uint8_t TypeTimeExceeded = 11;
inline constexpr std::uint8_t TypeParameterProblem = 12;

// Room for echoed data in a reply record; a reply echoing more gives IpStatus::BufTooSmall.
inline constexpr std::size_t ReplyRoom = 10000;

// The status of an ICMP error message; nullopt for types that do not end an exchange (a source
// quench among them: obsolete, and forgeable to end a trace).
std::optional<std::uint32_t> StatusOfIcmpError(std::uint8_t type, std::uint8_t code);

// The status of a local failure to send (an errno value).
std::uint32_t StatusOfSendError(int error);

// What the status of an ICMP error, or of a local failure to send, does not say.
Cause CauseOfIcmpError(std::uint8_t type, std::uint8_t code);
Cause CauseOfSendError(int error);
// The answer a local failure to send stands for: its status and cause, no sender.
Answer SendErrorAnswer(int error);

// A whole IPv4 packet as read from a raw ICMP socket. nullopt when it answers no probe with
// `identifier` towards `destination`, or is truncated or malformed. An echo reply answers only
// when it comes from the destination. Identifier and sequence in host order.
std::optional<ProbeAnswer> MatchRawPacket(std::span<const std::uint8_t> packet,
                                          HostAddress destination, std::uint16_t identifier);

// An ICMP message as read from an ICMP datagram socket (no IP header), sent by `from`.
std::optional<ProbeAnswer> MatchDatagramMessage(std::span<const std::uint8_t> message,
                                                HostAddress from, HostAddress destination,
                                                std::uint16_t identifier);

// A message from an ICMP datagram socket's error queue: `extendedError` is the IP_RECVERR
// control data (the extended error followed by the offender's address), `quoted` the data read
// with it (our echo header and what follows), `destination` the address in msg_name, if any.
// A local error may quote no request: its answer names no sequence.
std::optional<ProbeAnswer> MatchErrorQueueMessage(std::span<const std::uint8_t> extendedError,
                                                  std::span<const std::uint8_t> quoted,
                                                  std::optional<HostAddress> destination,
                                                  HostAddress probed, std::uint16_t identifier);

}  // namespace Pinger::Icmp
