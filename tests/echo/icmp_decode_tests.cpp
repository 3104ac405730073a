// Decoding of what ICMP sockets read, on bytes captured in the network lab: client 198.18.0.1,
// routers 198.18.0.2 and 198.18.1.2, target 198.18.3.2, payload "PINGECHOICMPTEST".

#include "probe/icmp_decode.h"
#include "probe/icmp_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "probe/ip_status.h"
#include "tests/support/hex_bytes.h"

namespace {

using Pinger::Answer;
using Pinger::HostAddress;
using Pinger::ProbeAnswer;
namespace IpStatus = Pinger::IpStatus;
using HexBytes::Bytes;
using HexBytes::Hex;
using HexBytes::LocalError;
using HexBytes::With;

HostAddress Addr(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return static_cast<HostAddress>(address.s_addr);
}

const HostAddress Target = Addr("198.18.3.2");
const HostAddress Router1 = Addr("198.18.0.2");
const HostAddress Router2 = Addr("198.18.1.2");

// What identifies our probes on the wire: where they go, and our identifier.
struct Probes {
    HostAddress destination;
    std::uint16_t identifier;
};

// A match: the sequence the message carries, the status it stands for and who sent it.
ProbeAnswer Match(std::optional<std::uint16_t> sequence, std::uint32_t status, HostAddress from,
                  Pinger::Cause cause = Pinger::Cause::None) {
    return ProbeAnswer{sequence, Answer{status, from, {}, cause}};
}

// Raw socket, our probes: identifier 0x1234; the captured ones carry sequence 7.
const Probes RawProbes{Target, 0x1234};

const Bytes RawEchoReply =
    Hex("45 00 00 2c b9 ab 00 00 3d 01 34 fe c6 12 03 02 c6 12 00 01 00 00 83 74 12 34 00 07 50 49 "
        "4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54");
// Time exceeded from router 2 (TTL 2).
const Bytes RawTimeExceeded =
    Hex("45 c0 00 48 e1 2c 00 00 3f 01 0c a1 c6 12 01 02 c6 12 00 01 0b 00 f4 ff 00 00 00 00 45 00 "
        "00 2c 0b fc 40 00 01 01 de ad c6 12 00 01 c6 12 03 02 08 00 7b 74 12 34 00 07 50 49 4e 47 "
        "45 43 48 4f 49 43 4d 50 54 45 53 54");
// Host unreachable from router 2.
const Bytes RawUnreachable =
    Hex("45 c0 00 48 6e b3 00 00 3f 01 7f 1a c6 12 01 02 c6 12 00 01 03 01 fc fe 00 00 00 00 45 00 "
        "00 2c 0e b2 40 00 04 01 d8 f7 c6 12 00 01 c6 12 03 02 08 00 7b 74 12 34 00 07 50 49 4e 47 "
        "45 43 48 4f 49 43 4d 50 54 45 53 54");
// A request with a record-route option (header length 28): the time exceeded from router 1
// carries the option in its own header and in the quoted one.
const Bytes RawTimeExceededWithOptions =
    Hex("47 c0 00 58 6a 93 00 00 40 01 5e 5d c6 12 00 02 c6 12 00 01 07 07 08 c6 12 00 01 00 0b 00 "
        "f4 ff 00 00 00 00 47 00 00 34 0c 88 40 00 01 01 0d f7 c6 12 00 01 c6 12 03 02 01 07 07 08 "
        "c6 12 00 01 08 00 7b 74 12 34 00 07 50 49 4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54");
const Bytes RawEchoReplyWithOptions =
    Hex("47 00 00 34 ba 5d 00 00 3d 01 0f 77 c6 12 03 02 c6 12 00 01 07 07 08 c6 12 00 01 00 00 00 "
        "83 74 12 34 00 07 50 49 4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54");

constexpr std::size_t OuterIcmp = 20;  // where the ICMP header starts in the unoptioned packets

// An echo reply echoing `size` bytes, built on the captured one.
Bytes RawReplyEchoing(std::size_t size) {
    Bytes bytes(RawEchoReply.begin(), RawEchoReply.begin() + 28);
    bytes.resize(28 + size, 'A');
    bytes[2] = static_cast<std::uint8_t>(bytes.size() >> 8);
    bytes[3] = static_cast<std::uint8_t>(bytes.size() & 0xff);
    return bytes;
}

struct RawCase {
    const char* name;
    Bytes packet;
    Probes probes;
    std::optional<ProbeAnswer> expected;
};

void PrintTo(const RawCase& row, std::ostream* out) {
    *out << row.name;
}

class RawPacket : public testing::TestWithParam<RawCase> {};

TEST_P(RawPacket, Decodes) {
    const RawCase& row = GetParam();
    EXPECT_EQ(
        Pinger::Icmp::MatchRawPacket(row.packet, row.probes.destination, row.probes.identifier),
        row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawPacket,
    testing::Values(
        RawCase{"echo_reply", RawEchoReply, RawProbes, Match(7, IpStatus::Success, Target)},
        RawCase{"time_exceeded", RawTimeExceeded, RawProbes,
                Match(7, IpStatus::TtlExpiredTransit, Router2)},
        RawCase{"host_unreachable", RawUnreachable, RawProbes,
                Match(7, IpStatus::DestHostUnreachable, Router2)},
        RawCase{"options_time_exceeded", RawTimeExceededWithOptions, RawProbes,
                Match(7, IpStatus::TtlExpiredTransit, Router1)},
        RawCase{"options_echo_reply", RawEchoReplyWithOptions, RawProbes,
                Match(7, IpStatus::Success, Target)},
        RawCase{"reassembly_time_exceeded", With(RawTimeExceeded, OuterIcmp + 1, 1), RawProbes,
                Match(7, IpStatus::TtlExpiredReassem, Router2)},
        RawCase{"parameter_problem", With(RawTimeExceeded, OuterIcmp, 12), RawProbes,
                Match(7, IpStatus::ParamProblem, Router2)},
        // Obsolete, and forgeable to end a trace: never an answer.
        RawCase{"source_quench", With(RawTimeExceeded, OuterIcmp, 4), RawProbes, std::nullopt},
        // Only the probed host answers an echo: a reply from another is forged.
        RawCase{"reply_from_another_host", With(RawEchoReply, 15, 0x09), RawProbes, std::nullopt},
        RawCase{"echo_data_fills_reply_room", RawReplyEchoing(10000), RawProbes,
                Match(7, IpStatus::Success, Target)},
        RawCase{"echo_data_beyond_reply_room", RawReplyEchoing(10001), RawProbes,
                Match(7, IpStatus::BufTooSmall, Target)},
        RawCase{"reply_foreign_identifier", RawEchoReply, Probes{Target, 0x1235}, std::nullopt},
        // The sequence is the message's own, not the last one sent: it tells probes apart.
        RawCase{"reply_other_sequence", With(RawEchoReply, 27, 8), RawProbes,
                Match(8, IpStatus::Success, Target)},
        RawCase{"error_foreign_identifier", RawTimeExceeded, Probes{Target, 0x4321}, std::nullopt},
        RawCase{"error_other_sequence", With(RawUnreachable, 55, 6), RawProbes,
                Match(6, IpStatus::DestHostUnreachable, Router2)},
        RawCase{"error_foreign_destination", RawTimeExceeded, Probes{Addr("198.18.3.3"), 0x1234},
                std::nullopt},
        RawCase{"options_error_other_sequence", With(RawTimeExceededWithOptions, 71, 9), RawProbes,
                Match(9, IpStatus::TtlExpiredTransit, Router1)},
        RawCase{"redirect", With(RawTimeExceeded, OuterIcmp, 5), RawProbes, std::nullopt},
        RawCase{"echo_request", With(RawEchoReply, OuterIcmp, 8), RawProbes, std::nullopt},
        RawCase{"error_quoting_a_reply", With(RawTimeExceeded, 48, 0), RawProbes, std::nullopt},
        RawCase{"not_ipv4", With(RawEchoReply, 0, 0x65), RawProbes, std::nullopt},
        RawCase{"header_shorter_than_20", With(RawEchoReply, 0, 0x44), RawProbes, std::nullopt},
        RawCase{"header_longer_than_packet", With(RawEchoReply, 0, 0x4f), RawProbes, std::nullopt},
        RawCase{"not_icmp", With(RawEchoReply, 9, 17), RawProbes, std::nullopt},
        RawCase{"total_length_below_header", With(RawEchoReply, 3, 16), RawProbes, std::nullopt},
        RawCase{"total_length_beyond_packet", With(RawEchoReply, 3, 0x2d), RawProbes, std::nullopt},
        RawCase{"quoted_not_ipv4", With(RawTimeExceeded, 28, 0x65), RawProbes, std::nullopt},
        RawCase{"quoted_header_cut", With(RawTimeExceeded, 28, 0x4f), RawProbes, std::nullopt},
        RawCase{"quoted_not_icmp", With(RawTimeExceeded, 37, 6), RawProbes, std::nullopt},
        RawCase{"empty", Bytes{}, RawProbes, std::nullopt}),
    [](const testing::TestParamInfo<RawCase>& row) { return std::string(row.param.name); });

// Every cut of every captured packet is refused without reading past the cut: the bytes are
// copied into an allocation of exactly the cut's size, where AddressSanitizer sees overreads.
TEST(RawPacketCut, EveryTruncationIsIgnored) {
    for (const Bytes* whole : {&RawEchoReply, &RawTimeExceeded, &RawUnreachable,
                               &RawTimeExceededWithOptions, &RawEchoReplyWithOptions}) {
        for (std::size_t size = 0; size < whole->size(); ++size) {
            const Bytes cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(Pinger::Icmp::MatchRawPacket(cut, Target, RawProbes.identifier), std::nullopt)
                << "cut at " << size << " of " << whole->size();
        }
    }
}

// Our request as the errors quote it: identifier 0x1234, sequence 7, its checksum summed (over
// an odd length too, where the last byte counts as the high half of a word).
TEST(EchoRequest, IsWhatTheRoutersQuote) {
    const Bytes captured(RawTimeExceeded.begin() + 48, RawTimeExceeded.end());
    EXPECT_EQ(Pinger::Icmp::EchoRequestBytes(0x1234, 7, "PINGECHOICMPTEST"), captured);
    Bytes odd = With(With(captured, 2, 0x7b), 3, 0xc8);
    odd.pop_back();
    EXPECT_EQ(Pinger::Icmp::EchoRequestBytes(0x1234, 7, "PINGECHOICMPTES"), odd);
    EXPECT_EQ(Pinger::Icmp::EchoRequestBytes(0x1234, 7, ""),
              With(With(Bytes(captured.begin(), captured.begin() + 8), 2, 0xe5), 3, 0xc4));
}

// Every code of destination unreachable, on the captured message.
// The statuses the design gives; the three administrative prohibitions (network, host,
// communication) keep theirs and say so by their cause, as IPv6's one code does by its status.
TEST(UnreachableCodes, MapToTheirStatus) {
    using Pinger::Cause;
    const struct {
        std::uint8_t code;
        std::uint32_t status;
        Cause cause = Cause::None;
    } rows[] = {
        {0, IpStatus::DestNetUnreachable},
        {1, IpStatus::DestHostUnreachable},
        {2, IpStatus::DestProtUnreachable},
        {3, IpStatus::DestPortUnreachable},
        {4, IpStatus::PacketTooBig},
        {5, IpStatus::BadRoute},
        {6, IpStatus::DestNetUnreachable},
        {7, IpStatus::DestHostUnreachable},
        {8, IpStatus::DestHostUnreachable},
        {9, IpStatus::DestNetUnreachable, Cause::AdministrativelyProhibited},
        {10, IpStatus::DestHostUnreachable, Cause::AdministrativelyProhibited},
        {11, IpStatus::DestNetUnreachable},
        {12, IpStatus::DestHostUnreachable},
        {13, IpStatus::DestHostUnreachable, Cause::AdministrativelyProhibited},
        {14, IpStatus::DestHostUnreachable},
        {15, IpStatus::DestHostUnreachable},
        {200, IpStatus::DestHostUnreachable},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Pinger::Icmp::MatchRawPacket(With(RawUnreachable, OuterIcmp + 1, row.code),
                                               Target, RawProbes.identifier),
                  Match(7, row.status, Router2, row.cause))
            << "code " << int{row.code};
        EXPECT_EQ(Pinger::Icmp::CauseOfIcmpError(3, row.code), row.cause)
            << "code " << int{row.code};
    }
    // Another type's code 13 is no prohibition.
    EXPECT_EQ(Pinger::Icmp::CauseOfIcmpError(11, 13), Cause::None);
}

// A local failure to send: the status the design gives, and the cause that names it.
TEST(SendErrors, MapToTheirStatus) {
    using Pinger::Cause;
    const struct {
        int error;
        std::uint32_t status;
        Cause cause;
    } rows[] = {
        {ENETUNREACH, IpStatus::DestNetUnreachable, Cause::NoRoute},
        {EHOSTUNREACH, IpStatus::DestHostUnreachable, Cause::NoRoute},
        {EMSGSIZE, IpStatus::PacketTooBig, Cause::None},
        {ENOBUFS, IpStatus::NoResources, Cause::None},
        {EPERM, IpStatus::GeneralFailure, Cause::SendRefused},
        {EINVAL, IpStatus::GeneralFailure, Cause::BlackholeRoute},
        {EACCES, IpStatus::GeneralFailure, Cause::Forbidden},
        {EIO, IpStatus::GeneralFailure, Cause::None},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Pinger::Icmp::SendErrorAnswer(row.error), (Answer{row.status, 0, {}, row.cause}))
            << row.error;
    }
}

// ICMP datagram socket: the kernel bound identifier 4849 and strips the IP header.
const Probes DatagramProbes{Target, 4849};
const Bytes DatagramEchoReply =
    Hex("00 00 82 b7 12 f1 00 07 50 49 4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54");

Bytes DatagramReplyEchoing(std::size_t size) {
    Bytes bytes(DatagramEchoReply.begin(), DatagramEchoReply.begin() + 8);
    bytes.resize(8 + size, 'A');
    return bytes;
}

TEST(DatagramMessage, Decodes) {
    const struct {
        const char* name;
        Bytes message;
        Probes probes;
        std::optional<ProbeAnswer> expected;
    } rows[] = {
        {"echo_reply", DatagramEchoReply, DatagramProbes, Match(7, IpStatus::Success, Target)},
        {"no_data", DatagramReplyEchoing(0), DatagramProbes, Match(7, IpStatus::Success, Target)},
        {"fills_reply_room", DatagramReplyEchoing(10000), DatagramProbes,
         Match(7, IpStatus::Success, Target)},
        {"beyond_reply_room", DatagramReplyEchoing(10001), DatagramProbes,
         Match(7, IpStatus::BufTooSmall, Target)},
        {"foreign_identifier", DatagramEchoReply, Probes{Target, 4848}, std::nullopt},
        {"other_sequence", With(DatagramEchoReply, 7, 8), DatagramProbes,
         Match(8, IpStatus::Success, Target)},
        {"not_a_reply", With(DatagramEchoReply, 0, 8), DatagramProbes, std::nullopt},
        {"header_cut", Bytes(DatagramEchoReply.begin(), DatagramEchoReply.begin() + 7),
         DatagramProbes, std::nullopt},
        {"empty", Bytes{}, DatagramProbes, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Pinger::Icmp::MatchDatagramMessage(row.message, Target, row.probes.destination,
                                                     row.probes.identifier),
                  row.expected)
            << row.name;
    }
    // A reply of ours that comes from a router on the path instead of the probed host.
    EXPECT_EQ(Pinger::Icmp::MatchDatagramMessage(DatagramEchoReply, Router1, Target,
                                                 DatagramProbes.identifier),
              std::nullopt);
}

// Error queue of an ICMP datagram socket: the IP_RECVERR control data (extended error, then
// the offender) and the quoted echo header, for a time exceeded from router 1 (identifier
// 4848) and a host unreachable from router 2 (identifier 9101).
const Bytes TimeExceededError =
    Hex("71 00 00 00 02 0b 00 00 00 00 00 00 00 00 00 00 02 00 00 00 c6 12 00 02 00 00 00 00 00 00 "
        "00 00");
const Bytes TimeExceededQuote =
    Hex("08 00 7a b8 12 f0 00 07 50 49 4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54");
const Probes TimeExceededProbes{Target, 4848};
const Bytes UnreachableError =
    Hex("71 00 00 00 02 03 01 00 00 00 00 00 00 00 00 00 02 00 00 00 c6 12 01 02 00 00 00 00 00 00 "
        "00 00");
const Bytes UnreachableQuote =
    Hex("08 00 6a 1b 23 8d 00 07 50 49 4e 47 45 43 48 4f 49 43 4d 50 54 45 53 54");
const Probes UnreachableProbes{Target, 9101};

TEST(ErrorQueueMessage, Decodes) {
    const struct {
        const char* name;
        Bytes error;
        Bytes quote;
        std::optional<HostAddress> destination;
        Probes probes;
        std::optional<ProbeAnswer> expected;
    } rows[] = {
        {"time_exceeded", TimeExceededError, TimeExceededQuote, Target, TimeExceededProbes,
         Match(7, IpStatus::TtlExpiredTransit, Router1)},
        {"host_unreachable", UnreachableError, UnreachableQuote, Target, UnreachableProbes,
         Match(7, IpStatus::DestHostUnreachable, Router2)},
        {"port_unreachable", With(UnreachableError, 6, 3), UnreachableQuote, Target,
         UnreachableProbes, Match(7, IpStatus::DestPortUnreachable, Router2)},
        {"fragmentation_needed", With(UnreachableError, 6, 4), UnreachableQuote, Target,
         UnreachableProbes, Match(7, IpStatus::PacketTooBig, Router2)},
        {"no_offender", Bytes(TimeExceededError.begin(), TimeExceededError.begin() + 16),
         TimeExceededQuote, Target, TimeExceededProbes, Match(7, IpStatus::TtlExpiredTransit, 0)},
        {"offender_not_ipv4", With(TimeExceededError, 16, 10), TimeExceededQuote, Target,
         TimeExceededProbes, Match(7, IpStatus::TtlExpiredTransit, 0)},
        // A local error that quotes nothing names no probe.
        {"local_message_too_long", LocalError(EMSGSIZE), Bytes{}, Target, TimeExceededProbes,
         Match(std::nullopt, IpStatus::PacketTooBig, 0)},
        {"local_for_another_destination", LocalError(EMSGSIZE), Bytes{}, Router2,
         TimeExceededProbes, std::nullopt},
        {"foreign_identifier", TimeExceededError, TimeExceededQuote, Target, UnreachableProbes,
         std::nullopt},
        {"other_sequence", TimeExceededError, With(TimeExceededQuote, 7, 8), Target,
         TimeExceededProbes, Match(8, IpStatus::TtlExpiredTransit, Router1)},
        {"foreign_destination", TimeExceededError, TimeExceededQuote, Router2, TimeExceededProbes,
         std::nullopt},
        {"no_destination", TimeExceededError, TimeExceededQuote, std::nullopt, TimeExceededProbes,
         std::nullopt},
        {"redirect", With(TimeExceededError, 5, 5), TimeExceededQuote, Target, TimeExceededProbes,
         std::nullopt},
        {"other_origin", With(TimeExceededError, 4, 5), TimeExceededQuote, Target,
         TimeExceededProbes, std::nullopt},
        {"quote_not_a_request", TimeExceededError, With(TimeExceededQuote, 0, 0), Target,
         TimeExceededProbes, std::nullopt},
        {"quote_cut", TimeExceededError,
         Bytes(TimeExceededQuote.begin(), TimeExceededQuote.begin() + 7), Target,
         TimeExceededProbes, std::nullopt},
        {"extended_error_cut", Bytes(TimeExceededError.begin(), TimeExceededError.begin() + 15),
         TimeExceededQuote, Target, TimeExceededProbes, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(
            Pinger::Icmp::MatchErrorQueueMessage(row.error, row.quote, row.destination,
                                                 row.probes.destination, row.probes.identifier),
            row.expected)
            << row.name;
    }
}

}  // namespace
