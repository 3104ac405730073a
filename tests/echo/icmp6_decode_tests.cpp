// Decoding of what ICMPv6 sockets read, on bytes captured in the network lab: client 2001:2::1,
// routers 2001:2::2, 2001:2:0:1::2 and 2001:2:0:2::2, target 2001:2:0:3::2, payload
// "PINGECHOICMPTEST".

#include "probe/icmp6_decode.h"
#include "probe/icmp_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "probe/icmp_bytes.h"
#include "probe/ip_status.h"
#include "tests/support/hex_bytes.h"

namespace {

using Pinger::Ipv6Bytes;
using Pinger::ProbeAnswer;
namespace IpStatus = Pinger::IpStatus;
using HexBytes::Bytes;
using HexBytes::Hex;
using HexBytes::LocalError;
using HexBytes::With;

Ipv6Bytes Addr(const char* text) {
    Ipv6Bytes bytes{};
    inet_pton(AF_INET6, text, bytes.data());
    return bytes;
}

const Ipv6Bytes Target = Addr("2001:2:0:3::2");
const Ipv6Bytes Router1 = Addr("2001:2::2");
const Ipv6Bytes Router2 = Addr("2001:2:0:1::2");
const Ipv6Bytes Router3 = Addr("2001:2:0:2::2");

// What a match says, for comparison: the answer and the sequence.
struct Expected {
    std::uint32_t status;
    Ipv6Bytes address;
    std::optional<std::uint16_t> sequence;
};

void ExpectMatch(const std::optional<ProbeAnswer>& got, const std::optional<Expected>& expected,
                 const char* name) {
    ASSERT_EQ(got.has_value(), expected.has_value()) << name;
    if (expected) {
        // :: is no sender, as an IPv4 0 is; a sender never carries a zone here.
        const bool none = expected->address == Ipv6Bytes{};
        EXPECT_EQ(got->answer.status, expected->status) << name;
        EXPECT_EQ(got->answer.address,
                  none ? Pinger::IpAddress{} : Pinger::IpAddress::V6(expected->address))
            << name;
        EXPECT_EQ(got->sequence, expected->sequence) << name;
    }
}

// Raw ICMPv6 socket (no IPv6 header): an echo reply from router 3 probed directly (identifier
// 0x0ab4), a time exceeded from router 2 for the target (0x0ab5), a port unreachable from
// router 3 for the target (0xeba2), all sequence 7.
const Bytes RawEchoReply =
    Hex("81 00 c9 96 0a b4 00 07 50 49 4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54");
const Bytes RawTimeExceeded = Hex(
    "03 00 20 bb 00 00 00 00 60 0e 01 e3 00 18 3a 01 20 01 00 02 00 00 00 00 00 00 00 00 00 00 00 "
    "01 20 01 00 02 00 00 00 03 00 00 00 00 00 00 00 02 80 00 ca 94 0a b5 00 07 50 49 4e 47 45 43 "
    "48 4f 49 43 4d 50 54 45 53 54");
const Bytes RawPortUnreachable = Hex(
    "01 04 22 79 00 00 00 00 60 0e 01 e3 00 18 3a 3e 20 01 00 02 00 00 00 00 00 00 00 00 00 00 00 "
    "01 20 01 00 02 00 00 00 03 00 00 00 00 00 00 00 02 80 00 e9 a6 eb a2 00 07 50 49 4e 47 45 43 "
    "48 4f 49 43 4d 50 54 45 53 54");
// Where the quoted IPv6 header starts, and its destination.
constexpr std::size_t Quoted = 8;
constexpr std::size_t QuotedDestination = Quoted + 24;

Bytes RawReplyEchoing(std::size_t size) {
    Bytes bytes(RawEchoReply.begin(), RawEchoReply.begin() + 8);
    bytes.resize(8 + size, 'A');
    return bytes;
}

TEST(Raw6Message, Decodes) {
    const struct {
        const char* name;
        Bytes message;
        Ipv6Bytes from;
        Ipv6Bytes destination;
        std::uint16_t identifier;
        std::optional<Expected> expected;
    } rows[] = {
        {"echo_reply", RawEchoReply, Router3, Router3, 0x0ab4,
         Expected{IpStatus::Success, Router3, 7}},
        {"time_exceeded", RawTimeExceeded, Router2, Target, 0x0ab5,
         Expected{IpStatus::TtlExpiredTransit, Router2, 7}},
        {"port_unreachable", RawPortUnreachable, Router3, Target, 0xeba2,
         Expected{IpStatus::DestPortUnreachable, Router3, 7}},
        {"reassembly_time_exceeded", With(RawTimeExceeded, 1, 1), Router2, Target, 0x0ab5,
         Expected{IpStatus::TtlExpiredReassem, Router2, 7}},
        {"packet_too_big", With(RawTimeExceeded, 0, 2), Router2, Target, 0x0ab5,
         Expected{IpStatus::PacketTooBig, Router2, 7}},
        {"parameter_problem", With(RawTimeExceeded, 0, 4), Router2, Target, 0x0ab5,
         Expected{IpStatus::ParamProblem, Router2, 7}},
        {"echo_data_fills_reply_room", RawReplyEchoing(10000), Router3, Router3, 0x0ab4,
         Expected{IpStatus::Success, Router3, 7}},
        {"echo_data_beyond_reply_room", RawReplyEchoing(10001), Router3, Router3, 0x0ab4,
         Expected{IpStatus::BufTooSmall, Router3, 7}},
        // Only the probed host answers an echo: a reply from another is forged.
        {"reply_from_another_host", RawEchoReply, Router2, Router3, 0x0ab4, std::nullopt},
        {"reply_foreign_identifier", RawEchoReply, Router3, Router3, 0x0ab5, std::nullopt},
        {"error_foreign_identifier", RawTimeExceeded, Router2, Target, 0x0ab4, std::nullopt},
        {"error_foreign_destination", RawTimeExceeded, Router2, Router3, 0x0ab5, std::nullopt},
        {"error_quoted_destination_changed", With(RawTimeExceeded, QuotedDestination + 15, 3),
         Router2, Target, 0x0ab5, std::nullopt},
        {"error_quoting_a_reply", With(RawTimeExceeded, Quoted + 40, 129), Router2, Target, 0x0ab5,
         std::nullopt},
        {"quoted_not_ipv6", With(RawTimeExceeded, Quoted, 0x45), Router2, Target, 0x0ab5,
         std::nullopt},
        {"quoted_extension_header", With(RawTimeExceeded, Quoted + 6, 0), Router2, Target, 0x0ab5,
         std::nullopt},
        // Types that never end an exchange, even with our probe quoted after them.
        {"echo_request", With(RawEchoReply, 0, 128), Router3, Router3, 0x0ab4, std::nullopt},
        {"mld_query", With(RawTimeExceeded, 0, 130), Router2, Target, 0x0ab5, std::nullopt},
        {"mld_report", With(RawTimeExceeded, 0, 131), Router2, Target, 0x0ab5, std::nullopt},
        {"mld_done", With(RawTimeExceeded, 0, 132), Router2, Target, 0x0ab5, std::nullopt},
        {"router_solicitation", With(RawTimeExceeded, 0, 133), Router2, Target, 0x0ab5,
         std::nullopt},
        {"router_advertisement", With(RawTimeExceeded, 0, 134), Router2, Target, 0x0ab5,
         std::nullopt},
        {"neighbour_solicitation", With(RawTimeExceeded, 0, 135), Router2, Target, 0x0ab5,
         std::nullopt},
        {"neighbour_advertisement", With(RawTimeExceeded, 0, 136), Router2, Target, 0x0ab5,
         std::nullopt},
        {"redirect", With(RawTimeExceeded, 0, 137), Router2, Target, 0x0ab5, std::nullopt},
        {"mldv2_report", With(RawTimeExceeded, 0, 143), Router2, Target, 0x0ab5, std::nullopt},
        {"private_error_type", With(RawTimeExceeded, 0, 100), Router2, Target, 0x0ab5,
         std::nullopt},
        {"empty", Bytes{}, Router3, Router3, 0x0ab4, std::nullopt},
    };
    for (const auto& row : rows) {
        ExpectMatch(
            Pinger::Icmp6::MatchRawMessage(row.message, row.from, row.destination, row.identifier),
            row.expected, row.name);
    }
}

// Every cut of every captured message is refused without reading past the cut: the bytes are
// copied into an allocation of exactly the cut's size, where AddressSanitizer sees overreads.
TEST(Raw6Message, EveryTruncationIsIgnored) {
    for (const Bytes* whole : {&RawTimeExceeded, &RawPortUnreachable}) {
        // The error needs the quoted IPv6 header and the whole echo header.
        for (std::size_t size = 0; size < Quoted + 40 + 8; ++size) {
            const Bytes cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(Pinger::Icmp6::MatchRawMessage(cut, Router2, Target,
                                                     Pinger::Icmp::Be16(*whole, Quoted + 44)),
                      std::nullopt)
                << "cut at " << size;
        }
    }
    for (std::size_t size = 0; size < 8; ++size) {
        const Bytes cut(RawEchoReply.begin(),
                        RawEchoReply.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(Pinger::Icmp6::MatchRawMessage(cut, Router3, Router3, 0x0ab4), std::nullopt);
    }
}

// Every code of destination unreachable (RFC 4443, RFC 6554), then the other error types.
// Our request as the errors quote it (identifier 0x0ab5, sequence 7), but for the checksum: the
// kernel sums ICMPv6 over the addresses it chooses.
TEST(Echo6Request, IsWhatTheRoutersQuoteBeforeTheKernelSumsIt) {
    const Bytes captured(RawTimeExceeded.begin() + Quoted + 40, RawTimeExceeded.end());
    EXPECT_EQ(Pinger::Icmp6::EchoRequestBytes(0x0ab5, 7, "PINGECHOICMPTEST"),
              With(With(captured, 2, 0), 3, 0));
}

TEST(Icmp6Errors, MapToTheirStatus) {
    const struct {
        std::uint8_t type;
        std::uint8_t code;
        std::uint32_t status;
    } rows[] = {
        {1, 0, IpStatus::DestNetUnreachable},   // no route to destination
        {1, 1, IpStatus::DestProhibited},       // administratively prohibited
        {1, 2, IpStatus::DestScopeMismatch},    // beyond scope of source address
        {1, 3, IpStatus::DestHostUnreachable},  // address unreachable
        {1, 4, IpStatus::DestPortUnreachable},  // port unreachable
        {1, 5, IpStatus::SourcePolicyFailed},   // source address failed ingress/egress policy
        {1, 6, IpStatus::RejectRoute},          // reject route to destination
        {1, 7, IpStatus::BadRoute},             // error in source routing header
        {1, 8, IpStatus::DestUnreachable},      // unassigned
        {1, 255, IpStatus::DestUnreachable},
        {2, 0, IpStatus::PacketTooBig},
        {3, 0, IpStatus::TtlExpiredTransit},
        {3, 1, IpStatus::TtlExpiredReassem},
        {4, 0, IpStatus::ParamProblem},
        {4, 1, IpStatus::ParamProblem},
        {4, 2, IpStatus::ParamProblem},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(
            Pinger::Icmp6::MatchRawMessage(With(With(RawPortUnreachable, 0, row.type), 1, row.code),
                                           Router3, Target, 0xeba2)
                ->answer.status,
            row.status)
            << "type " << int{row.type} << " code " << int{row.code};
    }
}

// ICMPv6 datagram socket: the kernel bound identifier 2740 (0x0ab4).
TEST(Datagram6Message, Decodes) {
    ExpectMatch(Pinger::Icmp6::MatchDatagramMessage(RawEchoReply, Router3, Router3, 0x0ab4),
                Expected{IpStatus::Success, Router3, 7}, "echo_reply");
    ExpectMatch(Pinger::Icmp6::MatchDatagramMessage(RawEchoReply, Router2, Router3, 0x0ab4),
                std::nullopt, "reply_from_a_router_on_the_path");
    ExpectMatch(Pinger::Icmp6::MatchDatagramMessage(RawEchoReply, Router3, Router3, 0x0ab5),
                std::nullopt, "foreign_identifier");
    ExpectMatch(
        Pinger::Icmp6::MatchDatagramMessage(With(RawEchoReply, 0, 128), Router3, Router3, 0x0ab4),
        std::nullopt, "request");
    ExpectMatch(
        Pinger::Icmp6::MatchDatagramMessage(Bytes(RawEchoReply.begin(), RawEchoReply.begin() + 7),
                                            Router3, Router3, 0x0ab4),
        std::nullopt, "header_cut");
}

// Error queue of an ICMPv6 datagram socket: the IPV6_RECVERR control data (extended error,
// then the offender's sockaddr_in6) and the quoted echo header: a time exceeded from router 2
// (identifier 14402), an address unreachable from router 3 (14403), a packet too big from
// router 1 (MTU 1280, identifier 60323, a 1400-byte request).
const Bytes TimeExceededError =
    Hex("71 00 00 00 03 03 00 00 00 00 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 20 01 00 02 00 00 "
        "00 01 00 00 00 00 00 00 00 02 00 00 00 00");
const Bytes TimeExceededQuote =
    Hex("80 00 9d 07 38 42 00 07 50 49 4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54");
const Bytes UnreachableError =
    Hex("71 00 00 00 03 01 03 00 00 00 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 20 01 00 02 00 00 "
        "00 02 00 00 00 00 00 00 00 02 00 00 00 00");
const Bytes UnreachableQuote =
    Hex("80 00 9d 06 38 43 00 07 50 49 4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54");
const Bytes TooBigError =
    Hex("5a 00 00 00 03 02 00 00 00 05 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 20 01 00 02 00 00 "
        "00 00 00 00 00 00 00 00 00 02 00 00 00 00");
const Bytes TooBigQuote = Hex("80 00 e0 1f eb a3 00 07 41 41 41 41 41 41 41 41");
// The offender's family in the control data (sockaddr_in6 after the 16-byte extended error).
constexpr std::size_t OffenderFamily = 16;

TEST(ErrorQueue6Message, Decodes) {
    const struct {
        const char* name;
        Bytes error;
        Bytes quote;
        std::optional<Ipv6Bytes> addressee;
        std::uint16_t identifier;
        std::optional<Expected> expected;
    } rows[] = {
        {"time_exceeded", TimeExceededError, TimeExceededQuote, Target, 14402,
         Expected{IpStatus::TtlExpiredTransit, Router2, 7}},
        {"address_unreachable", UnreachableError, UnreachableQuote, Target, 14403,
         Expected{IpStatus::DestHostUnreachable, Router3, 7}},
        {"no_route", With(UnreachableError, 6, 0), UnreachableQuote, Target, 14403,
         Expected{IpStatus::DestNetUnreachable, Router3, 7}},
        {"packet_too_big", TooBigError, TooBigQuote, Target, 60323,
         Expected{IpStatus::PacketTooBig, Router1, 7}},
        {"no_offender", Bytes(TimeExceededError.begin(), TimeExceededError.begin() + 16),
         TimeExceededQuote, Target, 14402, Expected{IpStatus::TtlExpiredTransit, {}, 7}},
        {"offender_not_ipv6", With(TimeExceededError, OffenderFamily, 2), TimeExceededQuote, Target,
         14402, Expected{IpStatus::TtlExpiredTransit, {}, 7}},
        {"local_message_too_long", LocalError(EMSGSIZE), Bytes{}, Target, 14402,
         Expected{IpStatus::PacketTooBig, {}, std::nullopt}},
        {"local_for_another_destination", LocalError(EMSGSIZE), Bytes{}, Router2, 14402,
         std::nullopt},
        {"foreign_identifier", TimeExceededError, TimeExceededQuote, Target, 14403, std::nullopt},
        {"foreign_destination", TimeExceededError, TimeExceededQuote, Router2, 14402, std::nullopt},
        {"no_destination", TimeExceededError, TimeExceededQuote, std::nullopt, 14402, std::nullopt},
        // An ICMP (IPv4) origin on an ICMPv6 socket is not ours to read.
        {"icmp4_origin", With(TimeExceededError, 4, SO_EE_ORIGIN_ICMP), TimeExceededQuote, Target,
         14402, std::nullopt},
        {"redirect", With(TimeExceededError, 5, 137), TimeExceededQuote, Target, 14402,
         std::nullopt},
        {"neighbour_advertisement", With(TimeExceededError, 5, 136), TimeExceededQuote, Target,
         14402, std::nullopt},
        {"quote_not_a_request", TimeExceededError, With(TimeExceededQuote, 0, 129), Target, 14402,
         std::nullopt},
        {"quote_cut", TimeExceededError,
         Bytes(TimeExceededQuote.begin(), TimeExceededQuote.begin() + 7), Target, 14402,
         std::nullopt},
        {"extended_error_cut", Bytes(TimeExceededError.begin(), TimeExceededError.begin() + 15),
         TimeExceededQuote, Target, 14402, std::nullopt},
    };
    for (const auto& row : rows) {
        ExpectMatch(Pinger::Icmp6::MatchErrorQueueMessage(row.error, row.quote, row.addressee,
                                                          Target, row.identifier),
                    row.expected, row.name);
    }
}

}  // namespace
