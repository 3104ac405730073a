// Ping and trace through the network lab, with the real resolver reading the lab's hosts file
// and real ICMP through the lab's routers. Each suite runs in the lab its CMake entry builds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
using TraceLab::HostsFile;
using TraceLab::Listing;
using TraceLab::Rtt;
using TraceLab::StatusAt;
using TraceLab::TimeWord;
using TraceLab::Trace;
using TraceLab::WithoutTimes;

void ExpectLab(const char* target, const char* routers) {
    ASSERT_EQ(Env("PELORIN_LAB_TARGET"), target) << "not run in the lab this suite is built for";
    ASSERT_EQ(Env("PELORIN_LAB_ROUTERS"), routers);
}

// A name of the lab's hosts file that the tests move or remove during a trace.
const std::string MovingHost = "198.18.3.2 moving.pelorin.lab";

// lab: --routers 3 --host MovingHost
class ThreeRouters : public ::testing::Test {
  protected:
    void SetUp() override { ExpectLab("198.18.3.2", "198.18.0.2 198.18.1.2 198.18.2.2"); }
};

const std::vector<std::string> ThreeRouterPath = {
    "1   " + Rtt + "198.18.0.2      r1.pelorin.lab",
    "2   " + Rtt + "198.18.1.2      r2.pelorin.lab",
    "3   " + Rtt + "198.18.2.2      r3.pelorin.lab",
    "4   " + Rtt + "198.18.3.2      target.pelorin.lab",
};

TEST_F(ThreeRouters, TraceByAddressGivesTheSameLinesAsByName) {
    ExpectLines(Trace("198.18.3.2", 50), ThreeRouterPath);
}

TEST_F(ThreeRouters, TraceShorterThanThePathEndsAfterMaxHopsLines) {
    ExpectLines(Trace("target.pelorin.lab", 2),
                {ThreeRouterPath.begin(), ThreeRouterPath.begin() + 2});
}

TEST_F(ThreeRouters, TracesAtOnceFromOneHostKeepTheirAnswersApart) {
    // Four traces at a time, each to a different hop of the path, each with 16 probes in
    // flight on a socket of its own: one trace taking another's answer would show a hop that
    // is not on its own path, or end at the wrong line.
    const std::vector<std::pair<std::string, std::size_t>> targets = {
        {"198.18.3.2", 4}, {"198.18.2.2", 3}, {"198.18.1.2", 2}, {"198.18.0.2", 1}};
    for (int round = 0; round < 5; ++round) {
        std::vector<Toolkit::MemoryListBox> lists(targets.size());
        std::vector<std::thread> traces;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            traces.emplace_back([&, i] {
                Toolkit::NoEvents none;
                Pinger::TraceRoute(Pinger::TargetAddress(targets[i].first), Pinger::TraceOptions{},
                                   lists[i], none);
            });
        }
        for (std::thread& trace : traces) {
            trace.join();
        }
        for (std::size_t i = 0; i < targets.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", trace to " + targets[i].first);
            std::vector<std::string> expected(ThreeRouterPath.begin(),
                                              ThreeRouterPath.begin() + targets[i].second);
            if (i > 0) {
                // The last hop answers as the target itself.
                expected.back() = std::to_string(targets[i].second) + "   " + Rtt +
                                  targets[i].first + "      r" + std::to_string(targets[i].second) +
                                  ".pelorin.lab";
            }
            ExpectLines(lists[i].Lines(), expected);
        }
    }
}

TEST_F(ThreeRouters, PingTargetGivesATimeForLoopbackAndForTheTarget) {
    EXPECT_TRUE(std::regex_match(Pinger::PingTarget("127.0.0.1"), TimeWord));
    EXPECT_TRUE(std::regex_match(Pinger::PingTarget("target.pelorin.lab"), TimeWord));
}

TEST_F(ThreeRouters, PingPayloadReplacesATtlOfZeroOrLessAndWritesItBack) {
    for (const std::int32_t size : {0, 1, 1400}) {
        SCOPED_TRACE(size);
        std::int32_t ttl = -5;
        EXPECT_TRUE(
            std::regex_match(Pinger::PingPayload("target.pelorin.lab", size, ttl), TimeWord));
        EXPECT_EQ(ttl, 128);
    }
    std::int32_t ttl = 0;
    EXPECT_TRUE(std::regex_match(Pinger::PingPayload("198.18.3.2", 16, ttl), TimeWord));
    EXPECT_EQ(ttl, 128);
}

// The same lines whether or not the lab's hosts file changes mid-trace: every probe and the
// stop test keep the address the name had when the trace began. Each row runs in the lab of
// its name (tests/lab_suites.cmake), unedited as an ordinary user, edited as root.
struct HostsEditCase {
    std::string lab;
    // What MovingHost becomes once two lines are shown ("" removes it).
    std::string edit;
    std::vector<std::string> lines;
};

class SameLinesWithAHostsEdit : public ::testing::TestWithParam<HostsEditCase> {
  protected:
    void SetUp() override { ExpectLab("198.18.3.2", "198.18.0.2 198.18.1.2 198.18.2.2"); }
};

TEST_P(SameLinesWithAHostsEdit, Unedited) {
    ExpectLines(Trace("target.pelorin.lab", 50), GetParam().lines);
}

TEST_P(SameLinesWithAHostsEdit, EditedMidTrace) {
    const HostsFile hosts;
    ASSERT_TRUE(hosts.Has(MovingHost));
    const auto edit = [&hosts](int lines) {
        if (lines == 2) {
            hosts.Replace(MovingHost, GetParam().edit);
        }
    };
    ExpectLines(Trace("moving.pelorin.lab", 50, edit), GetParam().lines);
}

const std::vector<std::string> SilentRouterPath = {
    "1   " + Rtt + "198.18.0.2      r1.pelorin.lab",
    "2   Timeout                 ",
    "3   " + Rtt + "198.18.2.2      r3.pelorin.lab",
    "4   " + Rtt + "198.18.3.2      target.pelorin.lab",
};
const std::vector<std::string> UnreachableRouterPath = {
    "1   " + Rtt + "198.18.0.2      r1.pelorin.lab",
    "2   Err!    198.18.3.2      target.pelorin.lab",
};

INSTANTIATE_TEST_SUITE_P(
    Lab, SameLinesWithAHostsEdit,
    ::testing::Values(
        // The name moves back to r1: the trace still ends at the target.
        HostsEditCase{"three_routers", "198.18.0.2 moving.pelorin.lab", ThreeRouterPath},
        // The name vanishes while hop 2 (no address) is shown.
        HostsEditCase{"silent_router", "", SilentRouterPath},
        // The error line names the target's address; the name then moves to r3, which the
        // comparison alone would take for a hop still to go.
        HostsEditCase{"unreachable_router", "198.18.2.2 moving.pelorin.lab",
                      UnreachableRouterPath}),
    [](const ::testing::TestParamInfo<HostsEditCase>& row) { return row.param.lab; });

// Run in the three-router lab too: the name is in no hosts file and no name server answers.
TEST(Unresolved, TraceShowsOneErrorLineAndStops) {
    ExpectLines(Trace("nowhere.pelorin.lab", 50), {"1   Err!    0.0.0.0         "});
}

TEST(Unresolved, PingTargetGivesErr) {
    EXPECT_EQ(Pinger::PingTarget("nowhere.pelorin.lab"), "Err");
}

// lab: --routers 2 --target-silent
TEST(SilentTarget, TraceGoesOnWithTimeoutLinesUntilMaxHops) {
    ExpectLab("198.18.2.2", "198.18.0.2 198.18.1.2");
    ExpectLines(Trace("target.pelorin.lab", 4), {
                                                    "1   " + Rtt + "198.18.0.2      r1.pelorin.lab",
                                                    "2   " + Rtt + "198.18.1.2      r2.pelorin.lab",
                                                    "3   Timeout                 ",
                                                    "4   Timeout                 ",
                                                });
}

TEST(SilentTarget, PingTargetGivesTimeout) {
    ExpectLab("198.18.2.2", "198.18.0.2 198.18.1.2");
    EXPECT_EQ(Pinger::PingTarget("target.pelorin.lab"), "Timeout");
}

// ---- Paths of the lab's other kinds: a line per router of $PELORIN_LAB_ROUTERS ----------------

// The lines of the lab's path, router by router, then the target. `silent` hops read Timeout;
// `unnamed` hops have no name.
std::vector<std::string> LabPath(const std::vector<int>& silent = {},
                                 const std::vector<int>& unnamed = {}) {
    const std::vector<std::string> routers = Words(Env("PELORIN_LAB_ROUTERS"));
    std::vector<std::string> lines;
    const auto has = [](const std::vector<int>& hops, int hop) {
        return std::find(hops.begin(), hops.end(), hop) != hops.end();
    };
    for (int k = 1; k <= static_cast<int>(routers.size()) + 1; ++k) {
        const bool target = k == static_cast<int>(routers.size()) + 1;
        if (has(silent, k)) {
            lines.push_back(Pinger::TraceLine(k, "Timeout", "", ""));
            continue;
        }
        const std::string name = has(unnamed, k) ? ""
                                 : target        ? "target.pelorin.lab"
                                                 : "r" + std::to_string(k) + ".pelorin.lab";
        lines.push_back(Pinger::TraceLine(
            k, "<rtt>",
            target ? Env("PELORIN_LAB_TARGET") : routers[static_cast<std::size_t>(k - 1)], name));
    }
    return lines;
}

int RoundTripMs(const std::string& line) {
    return std::atoi(line.substr(StatusAt).c_str());
}

// lab: --routers 15 --hop-delay 20
TEST(DelayedPath, EveryHopInFlightAtOnceAndInOrder) {
    const std::vector<std::string> lines = Trace("target.pelorin.lab", 50);
    ExpectLines(lines, LabPath());
    ASSERT_EQ(lines.size(), 16U);
    // Each hop is 20 ms farther than the one before: the times follow the path.
    EXPECT_GE(RoundTripMs(lines.back()), 16 * 20 - 20);
    EXPECT_GE(RoundTripMs(lines[7]), 8 * 20 - 20);
}

// lab: --routers 15 --dns --dns-delay 200
TEST(SlowNames, NamesFromALateNameServerAreAllThere) {
    ExpectLines(Trace("target.pelorin.lab", 50), LabPath());
}

// lab: --routers 15 --silent 4 --silent 8 --silent 12
TEST(SilentRouters, ThreeSilentHopsReadTimeoutAndTheTraceGoesOn) {
    ExpectLines(Trace("target.pelorin.lab", 50), LabPath({4, 8, 12}));
}

// lab: --routers 5 --target-silent
TEST(SilentTargetFar, FiftyLinesTheLastFortyFiveTimeouts) {
    // One probe at a time would take 45 × 2.5 s: it is compared on the first 7 lines only.
    std::vector<std::string> expected = LabPath({6});
    for (int k = 7; k <= 50; ++k) {
        expected.push_back(Pinger::TraceLine(k, "Timeout", "", ""));
    }
    ExpectLines(Trace("target.pelorin.lab", 50, {}, 7), expected);
}

// lab: --routers 5 --dns --dns-silent 2 --dns-silent 4
TEST(UnansweredNames, HopsWhoseNamesNeverComeHaveNone) {
    ExpectLines(Trace("target.pelorin.lab", 50), LabPath({}, {2, 4}));
}

// lab: --routers 3 --forge-echo-reply 2, and --routers 3 --source-quench 2
TEST(ForgedAnswers, AReplyFromAnotherHostAndASourceQuenchAreIgnored) {
    ExpectLines(Trace("target.pelorin.lab", 50), LabPath());
}

// lab: --routers 5 --hop-delay 100 --flood 3 10000 --ping-group "1 0", as root (raw socket):
// thousands of foreign messages arrive while each probe waits for its answer.
TEST(Flood, ForeignIcmpChangesNoLine) {
    ExpectLines(Trace("target.pelorin.lab", 50), LabPath());
}

// Thousands of foreign messages come while the trace waits: the kernel drops them before they
// wake it (the raw socket's filter, the ping socket's own identifier).
TEST(Flood, ForeignIcmpDoesNotWakeTheTrace) {
    struct Kept final : Pinger::TraceLines {
        void Line(const Pinger::HopOutcome&) override { ++lines; }
        int lines = 0;
    } kept;
    const Pinger::HostAddress address = Pinger::TargetAddress("target.pelorin.lab");
    Pinger::SystemTraceNetwork network(address, nullptr);
    const Pinger::TraceSummary summary = Pinger::RunTrace(address, Pinger::TraceOptions{}, network,
                                                          kept, network.Resolver().Patience());
    EXPECT_EQ(summary.end, Pinger::TraceEnd::Reached);
    EXPECT_EQ(kept.lines, static_cast<int>(LabPath().size()));
    EXPECT_LT(network.IdleWakeups(), 20);
}

// lab: --routers 4 --dns --round-robin
TEST(RoundRobin, EachTraceEndsAtTheAddressItResolved) {
    const std::string name = Env("PELORIN_LAB_RR_NAME");
    const std::vector<std::string> addresses = Words(Env("PELORIN_LAB_RR_ADDRS"));
    ASSERT_FALSE(name.empty());
    ASSERT_EQ(addresses.size(), 2U);
    std::vector<std::string> ends;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        Toolkit::MemoryListBox list;
        Toolkit::NoEvents none;
        const Pinger::HostAddress address = Pinger::TargetAddress(name);
        const Pinger::TraceSummary summary =
            Pinger::TraceRoute(address, Pinger::TraceOptions{}, list, none);
        ASSERT_EQ(summary.end, Pinger::TraceEnd::Reached) << Listing(list.Lines());
        ASSERT_FALSE(summary.hops.empty());
        EXPECT_EQ(summary.hops.back().address, address);
        EXPECT_LT(list.Lines().size(), 10U) << Listing(list.Lines());
        ends.push_back(Pinger::AddressToDotted(address));
    }
    // Served in turn: both addresses were traced, each to its own end.
    for (const std::string& address : addresses) {
        EXPECT_NE(std::find(ends.begin(), ends.end(), address), ends.end()) << address;
    }
}

// ---- Paths whose answers depend on timing ----------------------------------------------------

using Ms = std::chrono::milliseconds;

struct Traced {
    Pinger::TraceSummary summary;
    std::vector<std::string> lines;
    Ms took{0};
};

Traced TraceWith(const std::string& target, int inFlight, std::int32_t maxHops = 50) {
    Toolkit::MemoryListBox list;
    Toolkit::NoEvents none;
    Pinger::TraceOptions options;
    options.maxHops = maxHops;
    options.inFlight = inFlight;
    const auto start = std::chrono::steady_clock::now();
    Traced traced;
    traced.summary = Pinger::TraceRoute(Pinger::TargetAddress(target), options, list, none);
    traced.took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
    traced.lines = list.Lines();
    return traced;
}

Pinger::HostAddress Address(const std::string& dotted) {
    return Pinger::TargetAddress(dotted);
}

// lab: --routers 1 --absent 0. Address resolution of the target never ends: every probe
// queued meanwhile gets its host-unreachable at once, about 3 s after the first, and the first
// hop's line waits for it.
TEST(AbsentNeighbour, TheErrorIsTheFirstHopsLine) {
    const std::string absent = Env("PELORIN_LAB_ABSENT");
    ASSERT_EQ(absent, "198.18.0.99") << "not run in the lab this suite is built for";
    for (const int inFlight : {Pinger::ProbesInFlight, 1}) {
        SCOPED_TRACE(inFlight);
        const Traced run = TraceWith(absent, inFlight);
        EXPECT_EQ(run.lines, (std::vector<std::string>{"1   Err!    198.18.0.99     "}));
        EXPECT_EQ(run.summary.end, Pinger::TraceEnd::ErrorLine);
        ASSERT_EQ(run.summary.hops.size(), 1U);
        EXPECT_EQ(run.summary.hops[0].reporter, Address(Env("PELORIN_LAB_CLIENT_ADDR")));
        EXPECT_LE(run.took, Ms(3600));
    }
}

// lab: --routers 3 --absent 2, with --kernel-ratelimit and without. Router 2 queues the probes
// for 3 s, then reports them in order, at most six at once where the kernel's limit holds: its
// late error is the first dark hop's line, one probe at a time or all at once.
TEST(AbsentBehindRouter, RouterTwosLateErrorIsTheFirstDarkHopsLine) {
    const std::string absent = Env("PELORIN_LAB_ABSENT");
    ASSERT_EQ(absent, "198.18.2.99") << "not run in the lab this suite is built for";
    const std::vector<std::string> routers = Words(Env("PELORIN_LAB_ROUTERS"));
    ASSERT_EQ(routers.size(), 3U);
    for (const int inFlight : {Pinger::ProbesInFlight, 1}) {
        SCOPED_TRACE(inFlight);
        const Traced run = TraceWith(absent, inFlight);
        ExpectLines(run.lines, {
                                   "1   " + Rtt + "198.18.0.2      r1.pelorin.lab",
                                   "2   " + Rtt + "198.18.1.2      r2.pelorin.lab",
                                   "3   Err!    198.18.2.99     ",
                               });
        EXPECT_EQ(run.summary.end, Pinger::TraceEnd::ErrorLine);
        ASSERT_FALSE(run.summary.hops.empty());
        EXPECT_EQ(run.summary.hops.back().reporter, Address(routers[1]));
        EXPECT_LE(run.took, Ms(3600));
        // The rate limit's six errors are back within about as many seconds.
        std::this_thread::sleep_for(std::chrono::seconds(6));
    }
}

// lab: --routers 4 --loop 2 --kernel-ratelimit. Routers 2 and 3 answer in turn: once they have
// done so three times the trace ends, naming them.
TEST(RoutingLoop, EndsAfterThreeTurnsOfItsRouters) {
    const std::string loop = Env("PELORIN_LAB_LOOP");
    ASSERT_FALSE(loop.empty()) << "not run in the lab this suite is built for";
    const std::vector<std::string> routers = Words(Env("PELORIN_LAB_ROUTERS"));
    for (const int inFlight : {Pinger::ProbesInFlight, 1}) {
        SCOPED_TRACE(inFlight);
        const Traced run = TraceWith(loop, inFlight);
        SCOPED_TRACE(Listing(run.lines));
        ASSERT_EQ(run.lines.size(), 7U);
        for (int k = 1; k <= 7; ++k) {
            const std::string& router = routers[k == 1 ? 0 : (k % 2 == 0 ? 1 : 2)];
            EXPECT_NE(run.lines[static_cast<std::size_t>(k - 1)].find(router), std::string::npos)
                << "hop " << k;
        }
        EXPECT_EQ(run.summary.end, Pinger::TraceEnd::Loop);
        EXPECT_EQ(run.summary.loop,
                  (std::vector<Pinger::IpAddress>{Address(routers[1]), Address(routers[2])}));
        std::this_thread::sleep_for(std::chrono::seconds(6));
    }
}

// lab: --routers 5 --hop-delay 20. The process is stopped for 3 s early in the trace, as by
// Ctrl+Z then fg: answers waiting in the socket are judged by when they arrived.
TEST(StoppedProcess, TheLinesAreThoseOfATraceThatWasNotStopped) {
    const std::string pause = Env("PELORIN_LAB_BIN") + "/lab_pause";
    ASSERT_EQ(access(pause.c_str(), X_OK), 0) << pause;
    for (const int inFlight : {Pinger::ProbesInFlight, 1}) {
        SCOPED_TRACE(inFlight);
        const std::string command =
            pause + " --pid " + std::to_string(getpid()) + " --after 50 --for 3000 &";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const Traced run = TraceWith("target.pelorin.lab", inFlight);
        ExpectLines(run.lines, LabPath());
        EXPECT_EQ(run.summary.end, Pinger::TraceEnd::Reached);
        EXPECT_GE(run.took, Ms(2900)) << "the process was not stopped";
        // The times are the path's, not the stop's.
        for (const std::string& line : run.lines) {
            EXPECT_LT(RoundTripMs(line), 1000) << line;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // A filter that matches nothing must not pass as a lab that was tested.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::cerr << "no test matched the filter\n";
        return 1;
    }
    return status;
}
