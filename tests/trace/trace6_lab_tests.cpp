// Ping and trace over IPv6 through the network lab's dual-stack links (2001:2::/48), with the
// real resolver reading the lab's hosts file or name server. Each suite runs in the lab its
// CMake entry builds; the IPv4 suites (trace_lab_tests) run on the same links.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "probe/ip_status.h"
#include "probe/ip_status_text.h"
#include "probe/pinger.h"
#include "probe/system_trace_network.h"
#include "probe/trace_line.h"
#include "probe/trace_run.h"
#include "tests/support/lab_env.h"
#include "tests/support/trace_lab.h"
#include "toolkit/memory_list_box.h"

namespace {

using LabEnv::Env;
using LabEnv::Words;
using TraceLab::ExpectLines;
using TraceLab::Listing;
using TraceLab::Rtt;
using TraceLab::TimeWord;
using TraceLab::Trace;
namespace IpStatus = Pinger::IpStatus;

// An IPv6 line: the address padded to 40 columns.
std::string Line6(int hop, const std::string& status, const std::string& address,
                  const std::string& name) {
    return Pinger::TraceLine(hop, status, address, name, Pinger::Ipv6AddressColumnWidth);
}

// The lab's IPv6 path, router by router, then the target; `silent` hops read Timeout,
// `unnamed` hops have no name.
std::vector<std::string> LabPath6(const std::vector<int>& silent = {},
                                  const std::vector<int>& unnamed = {}) {
    const std::vector<std::string> routers = Words(Env("PELORIN_LAB_ROUTERS6"));
    std::vector<std::string> lines;
    for (int k = 1; k <= static_cast<int>(routers.size()) + 1; ++k) {
        if (std::find(silent.begin(), silent.end(), k) != silent.end()) {
            lines.push_back(Line6(k, "Timeout", "", ""));
            continue;
        }
        const bool target = k == static_cast<int>(routers.size()) + 1;
        if (std::find(unnamed.begin(), unnamed.end(), k) != unnamed.end()) {
            lines.push_back(Line6(k, "<rtt>", routers[static_cast<std::size_t>(k - 1)], ""));
            continue;
        }
        lines.push_back(
            Line6(k, "<rtt>",
                  target ? Env("PELORIN_LAB_TARGET6") : routers[static_cast<std::size_t>(k - 1)],
                  target ? "target.pelorin.lab" : "r" + std::to_string(k) + ".pelorin.lab"));
    }
    return lines;
}

// A trace's outcomes, without a list.
class Outcomes final : public Pinger::TraceLines {
  public:
    void Line(const Pinger::HopOutcome& outcome) override { hops.push_back(outcome); }
    std::vector<Pinger::HopOutcome> hops;
};

// lab: --routers 3 --host "2001:2:0:3::2 only6.pelorin.lab" --host "198.18.3.2 only4.pelorin.lab"
class Chain6 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Env("PELORIN_LAB_TARGET6"), "2001:2:0:3::2") << "not run in its lab";
        ASSERT_EQ(Env("PELORIN_LAB_ROUTERS6"), "2001:2::2 2001:2:0:1::2 2001:2:0:2::2");
    }
};

const std::vector<std::string> Chain6Path = {
    "1   " + Rtt + "2001:2::2                               r1.pelorin.lab",
    "2   " + Rtt + "2001:2:0:1::2                           r2.pelorin.lab",
    "3   " + Rtt + "2001:2:0:2::2                           r3.pelorin.lab",
    "4   " + Rtt + "2001:2:0:3::2                           target.pelorin.lab",
};

TEST_F(Chain6, LiteralsAreTracedOverIpv6InTheirRfc5952Form) {
    for (const char* target : {"2001:2:0:3::2", "[2001:2:0:3::2]", "2001:0002:0000:0003:0::0002"}) {
        SCOPED_TRACE(target);
        ExpectLines(Trace(target, 50), Chain6Path);
    }
}

TEST_F(Chain6, ANameWithOnlyAnIpv6AddressIsTracedOverIpv6) {
    ExpectLines(Trace("only6.pelorin.lab", 50), Chain6Path);
}

TEST_F(Chain6, ANameWithBothFamiliesKeepsToIpv4) {
    const Pinger::IpAddress both = Pinger::ResolveTarget("target.pelorin.lab");
    EXPECT_EQ(Pinger::AddressText(both), "198.18.3.2");
    EXPECT_EQ(Pinger::ResolveTarget("target.pelorin.lab", Pinger::FamilyChoice::IPv6Only),
              Pinger::ResolveTarget("2001:2:0:3::2"));
    ExpectLines(Trace("target.pelorin.lab", 1), {"1   " + Rtt + "198.18.0.2      r1.pelorin.lab"});
}

TEST_F(Chain6, FamilyChoiceForEachKindOfTarget) {
    using Pinger::FamilyChoice;
    const struct {
        const char* target;
        FamilyChoice choice;
        const char* address;  // AddressText of the result; "0.0.0.0" is none
    } rows[] = {
        {"only4.pelorin.lab", FamilyChoice::Any, "198.18.3.2"},
        {"only4.pelorin.lab", FamilyChoice::IPv4Only, "198.18.3.2"},
        {"only4.pelorin.lab", FamilyChoice::IPv6Only, "0.0.0.0"},
        {"only6.pelorin.lab", FamilyChoice::Any, "2001:2:0:3::2"},
        {"only6.pelorin.lab", FamilyChoice::IPv4Only, "0.0.0.0"},
        {"only6.pelorin.lab", FamilyChoice::IPv6Only, "2001:2:0:3::2"},
        {"target.pelorin.lab", FamilyChoice::Any, "198.18.3.2"},
        {"target.pelorin.lab", FamilyChoice::IPv6Only, "2001:2:0:3::2"},
        {"nowhere.pelorin.lab", FamilyChoice::Any, "0.0.0.0"},
        {"nowhere.pelorin.lab", FamilyChoice::IPv6Only, "0.0.0.0"},
        {"198.18.3.2", FamilyChoice::IPv6Only, "0.0.0.0"},
        {"2001:2:0:3::2", FamilyChoice::IPv4Only, "0.0.0.0"},
        // An IPv4-mapped literal is its IPv4 address; any other literal is IPv6, dots or none.
        {"::ffff:198.18.3.2", FamilyChoice::Any, "198.18.3.2"},
        {"::ffff:198.18.3.2", FamilyChoice::IPv6Only, "0.0.0.0"},
        {"::1.2.3.4", FamilyChoice::Any, "::102:304"},
        {"fe80::1%lo", FamilyChoice::Any, "fe80::1%lo"},
        {"fe80::1%no-such-if", FamilyChoice::Any, "0.0.0.0"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Pinger::AddressText(Pinger::ResolveTarget(row.target, row.choice)), row.address)
            << row.target << " choice " << static_cast<int>(row.choice);
    }
}

TEST_F(Chain6, ReverseNamesComeFromIp6Arpa) {
    EXPECT_EQ(Pinger::ResolveIpAddress(Pinger::ResolveTarget("2001:2:0:1::2")), "r2.pelorin.lab");
    EXPECT_EQ(Pinger::ResolveIpAddress(Pinger::ResolveTarget("2001:2:0:1::99")), "");
}

TEST_F(Chain6, TwoTracesAtOnceOneForEachFamily) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Toolkit::MemoryListBox v4;
        Toolkit::MemoryListBox v6;
        std::thread four([&v4] {
            Toolkit::NoEvents none;
            Pinger::TraceRoute(Pinger::ResolveTarget("198.18.3.2"), Pinger::TraceOptions{}, v4,
                               none);
        });
        std::thread six([&v6] {
            Toolkit::NoEvents none;
            Pinger::TraceRoute(Pinger::ResolveTarget("2001:2:0:3::2"), Pinger::TraceOptions{}, v6,
                               none);
        });
        four.join();
        six.join();
        ExpectLines(v4.Lines(), {
                                    "1   " + Rtt + "198.18.0.2      r1.pelorin.lab",
                                    "2   " + Rtt + "198.18.1.2      r2.pelorin.lab",
                                    "3   " + Rtt + "198.18.2.2      r3.pelorin.lab",
                                    "4   " + Rtt + "198.18.3.2      target.pelorin.lab",
                                });
        ExpectLines(v6.Lines(), Chain6Path);
    }
}

TEST_F(Chain6, PingAnIpv6Target) {
    EXPECT_TRUE(std::regex_match(Pinger::PingTarget("2001:2:0:3::2"), TimeWord));
    EXPECT_TRUE(std::regex_match(Pinger::PingTarget("only6.pelorin.lab"), TimeWord));
    EXPECT_TRUE(std::regex_match(Pinger::PingTarget("::1"), TimeWord));
    EXPECT_EQ(Pinger::PingTarget("fe80::1%no-such-if"), "Err");  // a zone of no interface
    std::int32_t ttl = 0;
    EXPECT_TRUE(std::regex_match(Pinger::PingPayload("2001:2:0:3::2", 1200, ttl), TimeWord));
    EXPECT_EQ(ttl, 128);
}

TEST_F(Chain6, TraceHopNamesTheRouterOrTheTarget) {
    Pinger::ProbeResult status = 0;
    EXPECT_EQ(Pinger::TraceHop("2001:2:0:3::2", 2, status), "2001:2:0:1::2");
    EXPECT_GE(status, 0);
    EXPECT_EQ(Pinger::TraceHop("2001:2:0:3::2", 9, status), "2001:2:0:3::2");
    EXPECT_GE(status, 0);
}

// lab: --routers 3 --silent 2
TEST(Silent6, ItsHopReadsTimeoutWithNoAddressAndTheTraceGoesOn) {
    ExpectLines(Trace("2001:2:0:3::2", 50), LabPath6({2}));
}

// lab: --routers 2 --target-silent
TEST(SilentTarget6, TraceGoesOnWithTimeoutLinesUntilMaxHops) {
    ExpectLines(Trace("2001:2:0:2::2", 4),
                {
                    LabPath6()[0],
                    LabPath6()[1],
                    "3   Timeout                                         ",
                    "4   Timeout                                         ",
                });
    EXPECT_EQ(Pinger::PingTarget("2001:2:0:2::2"), "Timeout");
}

// lab: --routers 3 --unreachable6 2 CODE, with CODE in PELORIN_TEST_CODE.
TEST(Unreachable6, TheErrorLineNamesTheTargetAndSaysWhy) {
    const struct {
        const char* code;
        std::uint32_t status;
        const char* reason;
    } codes[] = {
        {"no-route", IpStatus::DestNetUnreachable, "aucune route vers la destination"},
        {"admin-prohibited", IpStatus::DestProhibited,
         "communication interdite par l'administrateur"},
        {"beyond-scope", IpStatus::DestScopeMismatch,
         "destination hors de la portée de l'adresse source"},
        {"addr-unreachable", IpStatus::DestHostUnreachable, "adresse inaccessible"},
        {"port-unreachable", IpStatus::DestPortUnreachable, "port inaccessible"},
        {"policy-fail", IpStatus::SourcePolicyFailed,
         "adresse source refusée par la politique d'entrée ou de sortie"},
        {"reject-route", IpStatus::RejectRoute, "route vers la destination rejetée"},
    };
    const std::string code = Env("PELORIN_TEST_CODE");
    const auto row = std::find_if(std::begin(codes), std::end(codes),
                                  [&code](const auto& r) { return code == r.code; });
    ASSERT_NE(row, std::end(codes)) << "PELORIN_TEST_CODE [" << code << "]";
    ExpectLines(Trace("2001:2:0:3::2", 50),
                {LabPath6()[0], Line6(2, "Err!", "2001:2:0:3::2", "target.pelorin.lab")});
    Outcomes outcomes;
    const auto summary = Pinger::TraceRoute(Pinger::ResolveTarget("2001:2:0:3::2"),
                                            Pinger::TraceOptions{}, outcomes);
    EXPECT_EQ(summary.end, Pinger::TraceEnd::ErrorLine);
    ASSERT_EQ(outcomes.hops.size(), 2U);
    EXPECT_EQ(outcomes.hops[1].status, row->status);
    EXPECT_EQ(Pinger::HopReasonText(outcomes.hops[1]),
              std::string(row->reason) + ", signalé par 2001:2:0:1::2");
    EXPECT_EQ(Pinger::PingTarget("2001:2:0:3::2"), "Err");
}

// lab: --routers 3 --mtu6 1 1280: a request larger than the link after router 1.
TEST(TooBig6, ARequestLargerThanThePathIsAnError) {
    std::int32_t ttl = 0;
    EXPECT_EQ(Pinger::PingPayload("2001:2:0:3::2", 1400, ttl), "Err");
    // Both ends learn the path's MTU from the errors (the target from its first reply's), and
    // then send in fragments: within three pings one comes back.
    std::string answered;
    for (int ping = 0; ping < 3 && !std::regex_match(answered, TimeWord); ++ping) {
        answered = Pinger::PingPayload("2001:2:0:3::2", 1400, ttl);
    }
    EXPECT_TRUE(std::regex_match(answered, TimeWord)) << answered;
}

// lab: --routers 3 --absent 2: an address on link 2 that nobody holds; router 2 asks
// neighbour discovery, gets no answer, and says so about 3 s later for every queued probe.
// Which probe gets which answer depends on timing (the probing policy's business): the
// routers' lines, then Timeout lines, then the error that ends the trace.
TEST(Absent6, TheNeighbourThatNeverAnswersEndsTheTraceOnItsError) {
    const std::string absent = Env("PELORIN_LAB_ABSENT6");
    ASSERT_EQ(absent, "2001:2:0:2::99");
    Outcomes outcomes;
    const auto summary =
        Pinger::TraceRoute(Pinger::ResolveTarget(absent), Pinger::TraceOptions{}, outcomes);
    EXPECT_EQ(summary.end, Pinger::TraceEnd::ErrorLine);
    ASSERT_GE(outcomes.hops.size(), 3U);
    std::vector<std::string> lines;
    for (const auto& hop : outcomes.hops) {
        lines.push_back(hop.line);
    }
    ExpectLines({lines[0], lines[1]}, {LabPath6()[0], LabPath6()[1]});
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i], Line6(static_cast<int>(i) + 1, "Timeout", "", "")) << Listing(lines);
    }
    EXPECT_EQ(lines.back(), Line6(static_cast<int>(lines.size()), "Err!", absent, ""));
    EXPECT_EQ(Pinger::HopReasonText(outcomes.hops.back()),
              "adresse inaccessible, signalé par 2001:2:0:1::2");
}

// lab: --routers 3 --hop-delay 50 --forge-echo-reply 2: router 2 answers each echo request it
// forwards with a reply of its own, before the target's.
TEST(ForgedAnswers6, AReplyFromAnotherHostIsIgnored) {
    ExpectLines(Trace(Env("PELORIN_LAB_TARGET6"), 50), LabPath6());
}

// lab: --routers 5 --hop-delay 100 --flood6 3 10000 --ping-group "1 0", as root (raw socket):
// thousands of foreign ICMPv6 messages arrive while each probe waits, and none wakes the trace.
TEST(Flood6, ForeignIcmpv6ChangesNoLineAndDoesNotWakeTheTrace) {
    ExpectLines(Trace(Env("PELORIN_LAB_TARGET6"), 50), LabPath6());
    Outcomes kept;
    const Pinger::IpAddress address = Pinger::ResolveTarget(Env("PELORIN_LAB_TARGET6"));
    Pinger::SystemTraceNetwork network(address, nullptr);
    const Pinger::TraceSummary summary = Pinger::RunTrace(address, Pinger::TraceOptions{}, network,
                                                          kept, network.Resolver().Patience());
    EXPECT_EQ(summary.end, Pinger::TraceEnd::Reached);
    EXPECT_EQ(kept.hops.size(), LabPath6().size());
    EXPECT_LT(network.IdleWakeups(), 20);
}

// lab: --routers 15 --hop-delay 20
TEST(DelayedPath6, EveryHopInFlightAtOnceAndInOrder) {
    const std::vector<std::string> lines = Trace(Env("PELORIN_LAB_TARGET6"), 50);
    ExpectLines(lines, LabPath6());
    ASSERT_EQ(lines.size(), 16U);
    EXPECT_GE(std::atoi(lines.back().substr(4).c_str()), 16 * 20 - 20);
}

// lab: --routers 15 --dns --dns-delay 200, or --dns alone: names from the lab's name server.
TEST(Names6, ANameServerAnswersAaaaAndIp6Arpa) {
    ExpectLines(Trace(Env("PELORIN_LAB_TARGET6"), 50), LabPath6());
    EXPECT_EQ(Pinger::AddressText(
                  Pinger::ResolveTarget("target.pelorin.lab", Pinger::FamilyChoice::IPv6Only)),
              Env("PELORIN_LAB_TARGET6"));
}

// lab: --routers 5 --dns --dns-silent 2 --dns-silent 4: the name server never answers the
// ip6.arpa names of routers 2 and 4.
TEST(UnansweredNames6, HopsWhoseNamesNeverComeHaveNone) {
    ExpectLines(Trace(Env("PELORIN_LAB_TARGET6"), 50), LabPath6({}, {2, 4}));
}

// lab: --routers 3 --neighbour-discovery: no neighbour is known before the first packet.
TEST(NeighbourDiscovery6, TheFirstTraceFindsEveryNeighbourOnItsWay) {
    ASSERT_NE(std::system("ip -6 neigh show 2001:2::2 | grep -q PERMANENT"), 0)
        << "the lab gave permanent neighbours: this test is about discovering them";
    ExpectLines(Trace(Env("PELORIN_LAB_TARGET6"), 50), LabPath6());
    EXPECT_EQ(std::system("ip -6 neigh show 2001:2::2 | grep -Eq 'REACHABLE|STALE|DELAY'"), 0)
        << "the client learnt its router by neighbour discovery";
}

}  // namespace
