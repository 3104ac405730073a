#pragma once

// Decoding of what an ICMP socket reads into the status and address of one reply record.
// Pure functions on bytes: nothing here touches a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/ip_address.h"
#include "probe/pinger.h"
#include "probe/probe_answer.h"

namespace Pinger::Icmp {

// Room for echoed data in a reply record; a reply echoing more gives IpStatus::BufTooSmall.
inline constexpr std::size_t ReplyRoom = 10000;

// What identifies our probe on the wire. Identifier and sequence in host order.
struct ProbeKey {
    HostAddress destination = 0;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
};

// The status of an ICMP error message; nullopt for types that do not end an exchange (a source
// quench among them: obsolete, and forgeable to end a trace).
std::optional<std::uint32_t> StatusOfIcmpError(std::uint8_t type, std::uint8_t code);

// The status of a local failure to send (an errno value).
std::uint32_t StatusOfSendError(int error);

// A whole IPv4 packet as read from a raw ICMP socket. nullopt when it does not answer `probe`
// or is truncated or malformed. An echo reply answers only when it comes from the destination.
std::optional<Answer> DecodeRawPacket(std::span<const std::uint8_t> packet, const ProbeKey& probe);
// As DecodeRawPacket for any sequence of `identifier` towards `destination`.
std::optional<ProbeAnswer> MatchRawPacket(std::span<const std::uint8_t> packet,
                                          HostAddress destination, std::uint16_t identifier);

// An ICMP message as read from an ICMP datagram socket (no IP header), sent by `from`.
std::optional<Answer> DecodeDatagramMessage(std::span<const std::uint8_t> message, HostAddress from,
                                            const ProbeKey& probe);
std::optional<ProbeAnswer> MatchDatagramMessage(std::span<const std::uint8_t> message,
                                                HostAddress from, HostAddress destination,
                                                std::uint16_t identifier);

// A message from an ICMP datagram socket's error queue: `extendedError` is the IP_RECVERR
// control data (the extended error followed by the offender's address), `quoted` the data read
// with it (our echo header and what follows), `destination` the address in msg_name, if any.
std::optional<Answer> DecodeErrorQueueMessage(std::span<const std::uint8_t> extendedError,
                                              std::span<const std::uint8_t> quoted,
                                              std::optional<HostAddress> destination,
                                              const ProbeKey& probe);
std::optional<ProbeAnswer> MatchErrorQueueMessage(std::span<const std::uint8_t> extendedError,
                                                  std::span<const std::uint8_t> quoted,
                                                  std::optional<HostAddress> destination,
                                                  HostAddress probed, std::uint16_t identifier);

}  // namespace Pinger::Icmp
