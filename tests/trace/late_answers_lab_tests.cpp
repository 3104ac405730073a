// Paths whose answers come late, traced by the real executable as its users run it
// (`pelorin --report --format=json`), each suite in the lab its entry of tests/lab_suites.cmake
// builds: a switched-off host behind any router, a target whose replies come after the wait, a
// routing loop, a router whose errors come late before a silent target, a silent first router.
// The entry sets PELORIN_TEST_FAMILY=6 to trace the lab's IPv6 addresses, and
// PELORIN_TEST_WITHIN_MS for the time a whole trace may take there.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/lab_env.h"
#include "tests/support/report_run.h"

namespace {

using LabEnv::Env;
using LabEnv::Lab;
using LabEnv::Six;
using LabEnv::Words;
using ReportRun::Hop;
using ReportRun::Shown;
using ReportRun::Trace;
using ReportRun::Traced;

long long WithinMs() {
    const std::string bound = Env("PELORIN_TEST_WITHIN_MS");
    return bound.empty() ? 0 : std::stoll(bound);
}

void ExpectWithinBound(const Traced& t) {
    const long long within = WithinMs();
    ASSERT_GT(within, 0) << "the entry gives no PELORIN_TEST_WITHIN_MS";
    EXPECT_LE(t.ms, within) << Shown(t);
}

// Hop h (1-based) is router h, unless it is silent.
void ExpectRouters(const Traced& t, int upTo, const std::set<int>& silent = {}) {
    const std::vector<std::string> routers = Words(Lab("PELORIN_LAB_ROUTERS"));
    ASSERT_GE(t.hops.size(), static_cast<std::size_t>(upTo)) << Shown(t);
    for (int h = 1; h <= upTo; ++h) {
        const Hop& hop = t.hops[static_cast<std::size_t>(h - 1)];
        EXPECT_EQ(hop.hop, h) << Shown(t);
        if (silent.count(h)) {
            EXPECT_EQ(hop.outcome, "timeout") << "hop " << h << Shown(t);
        } else {
            EXPECT_EQ(hop.outcome, "router") << "hop " << h << Shown(t);
            EXPECT_EQ(hop.address, routers.at(static_cast<std::size_t>(h - 1)))
                << "hop " << h << Shown(t);
        }
    }
}

std::set<int> Silent() {
    std::set<int> silent;
    for (const std::string& k : Words(Env("PELORIN_TEST_SILENT"))) {
        silent.insert(std::stoi(k));
    }
    return silent;
}

// ---- A switched-off host behind router k ------------------------------------------------------

// Router k (the client itself for k = 0) asks for the host's hardware address, gives up about
// 3 s after the first probe reached it, and then reports the probes it queued. One probe at a
// time, the first dark hop (k + 1) has timed out by then and hop k + 2 gets the error: the
// error line is there or at k + 1, reported by router k, with no other « Timeout » line than
// the one hop k + 1 may keep, and within the reference's time and a half second.
TEST(AbsentHost, RouterKsErrorAtTheHopOfOneProbeAtATimeOrOneEarlier) {
    const std::string absent4 = Env("PELORIN_LAB_ABSENT");
    ASSERT_FALSE(absent4.empty()) << "this suite needs a lab with --absent K";
    const int k = std::stoi(absent4.substr(7, absent4.rfind('.') - 7));  // 198.18.K.99
    const std::vector<std::string> routers = Words(Lab("PELORIN_LAB_ROUTERS"));
    const std::string reporter =
        k == 0 ? Lab("PELORIN_LAB_CLIENT_ADDR") : routers.at(static_cast<std::size_t>(k - 1));

    const Traced t = Trace(Lab("PELORIN_LAB_ABSENT"));

    ExpectRouters(t, k, Silent());
    ASSERT_FALSE(t.hops.empty()) << Shown(t);
    const Hop& last = t.hops.back();
    EXPECT_EQ(last.outcome, "error") << Shown(t);
    EXPECT_EQ(last.reporter, reporter) << Shown(t);
    EXPECT_GE(last.hop, k + 1) << Shown(t);
    EXPECT_LE(last.hop, k + 2) << Shown(t);
    EXPECT_EQ(t.hops.size(), static_cast<std::size_t>(last.hop)) << Shown(t);
    for (int h = k + 1; h < last.hop && h <= static_cast<int>(t.hops.size()); ++h) {
        EXPECT_EQ(t.hops[static_cast<std::size_t>(h - 1)].outcome, "timeout") << Shown(t);
    }
    EXPECT_EQ(t.end, "error_line") << Shown(t);
    EXPECT_EQ(t.status, 3) << Shown(t);
    EXPECT_NE(t.reason.find(reporter), std::string::npos) << Shown(t);
    ExpectWithinBound(t);
}

// ---- A target whose echo replies come after the wait
// ---------------------------------------------

// The target is reached: the trace ends at its hop, within one wait of its reply, and says so
// (a reason that suggests a longer -w), instead of going on to the last hop.
TEST(SlowTarget, EndsAtTheTargetsHopAndSaysItAnsweredLate) {
    const std::vector<std::string> range = Words(Env("PELORIN_LAB_SLOW_TARGET"));
    ASSERT_EQ(range.size(), 2u) << "this suite needs a lab with --slow-target MIN MAX";
    const std::vector<std::string> routers = Words(Lab("PELORIN_LAB_ROUTERS"));
    const int targetHop = static_cast<int>(routers.size()) + 1;

    const Traced t = Trace(Lab("PELORIN_LAB_TARGET"));

    ExpectRouters(t, targetHop - 1);
    EXPECT_EQ(t.hops.size(), static_cast<std::size_t>(targetHop)) << Shown(t);
    EXPECT_NE(t.end, "max_hops") << Shown(t);
    EXPECT_NE(t.end, "error_line") << Shown(t);
    EXPECT_NE(t.status, 0) << "a late reply is not an answer in time" << Shown(t);
    EXPECT_NE(t.reason.find("-w"), std::string::npos) << Shown(t);
    // The reply of the target's first probe comes at most MAX late; one wait more at most.
    EXPECT_LE(t.ms, std::stoll(range[1]) + 2500 + 700) << Shown(t);
}

// ---- A routing loop -----------------------------------------------------------------------------

// Lines last - 3 x length + 1 to last (1-based) are routers, each the same as the one a turn
// of `length` lines later, and distinct within a turn.
bool ThreeTurnsEndAt(const Traced& t, int last, int length) {
    const int first = last - 3 * length + 1;
    if (first < 1) {
        return false;
    }
    for (int h = first; h <= last; ++h) {
        const Hop& hop = t.hops[static_cast<std::size_t>(h - 1)];
        if (hop.outcome != "router") {
            return false;
        }
        if (h + length <= last &&
            t.hops[static_cast<std::size_t>(h + length - 1)].address != hop.address) {
            return false;
        }
        for (int other = first; other < h && h < first + length; ++other) {
            if (t.hops[static_cast<std::size_t>(other - 1)].address == hop.address) {
                return false;
            }
        }
    }
    return true;
}

// Once the loop's routers have answered three times in turn, the trace ends there, names them,
// and probes nothing further: JSON end "loop", exit status 3.
TEST(Loop, NamedOnceItsRoutersAnsweredThreeTimesInTurn) {
    const std::vector<std::string> members = Words(Env("PELORIN_LAB_LOOP_ROUTERS"));
    const std::vector<std::string> addresses = Words(Lab("PELORIN_LAB_LOOP_ADDRS"));
    ASSERT_GE(members.size(), 2u) << "this suite needs a lab with --loop K or --loop3 K";
    const int first = std::stoi(members[0]);
    const int length = static_cast<int>(members.size());

    const Traced t = Trace(Lab("PELORIN_LAB_LOOP"));

    ExpectRouters(t, first - 1);
    EXPECT_EQ(t.end, "loop") << Shown(t);
    EXPECT_EQ(t.status, 3) << Shown(t);
    for (const std::string& address : addresses) {
        EXPECT_NE(t.reason.find(address), std::string::npos) << address << Shown(t);
    }
    // The last lines are three turns of the loop's routers, and the trace ended with the
    // first line that completed three: the lines before it were not three turns yet.
    const int lines = static_cast<int>(t.hops.size());
    EXPECT_GE(lines, first - 1 + 3 * length) << Shown(t);
    EXPECT_TRUE(ThreeTurnsEndAt(t, lines, length)) << Shown(t);
    EXPECT_FALSE(ThreeTurnsEndAt(t, lines - 1, length)) << "not ended at once" << Shown(t);
    // Over IPv6 the loop's first router answers its first hop from its usual address, and
    // only what comes back round from the loop's own.
    for (const Hop& hop : t.hops) {
        if (hop.hop >= first + (Six() ? 1 : 0) && hop.outcome == "router") {
            EXPECT_NE(std::find(addresses.begin(), addresses.end(), hop.address), addresses.end())
                << "hop " << hop.hop << Shown(t);
        }
    }
}

// ---- A router whose errors come late, then a silent target --------------------------------------

// The late router keeps the « Timeout » one probe at a time shows, every other router its
// line, the silent target every hop to the last; and its late answer makes nothing else wait.
TEST(SlowRouter, ItsLateErrorsSlowNothingElse) {
    const std::vector<std::string> slow = Words(Env("PELORIN_LAB_SLOW_ERRORS"));
    ASSERT_EQ(slow.size(), 1u) << "this suite needs a lab with one --slow-errors K MS";
    const int k = std::stoi(slow[0]);
    const int routers = static_cast<int>(Words(Lab("PELORIN_LAB_ROUTERS")).size());

    const Traced t = Trace(Lab("PELORIN_LAB_TARGET"));

    ExpectRouters(t, routers, {k});
    ASSERT_EQ(t.hops.size(), 50u) << Shown(t);
    for (int h = routers + 1; h <= 50; ++h) {
        EXPECT_EQ(t.hops[static_cast<std::size_t>(h - 1)].outcome, "timeout") << Shown(t);
    }
    EXPECT_EQ(t.end, "max_hops") << Shown(t);
    ExpectWithinBound(t);
}

// ---- A silent first router ----------------------------------------------------------------------

TEST(SilentFirstRouter, CostsOneWaitAndNoMore) {
    const int routers = static_cast<int>(Words(Lab("PELORIN_LAB_ROUTERS")).size());

    const Traced t = Trace(Lab("PELORIN_LAB_TARGET"));

    ExpectRouters(t, routers, Silent());
    ASSERT_EQ(t.hops.size(), static_cast<std::size_t>(routers + 1)) << Shown(t);
    EXPECT_EQ(t.hops.back().outcome, "reply") << Shown(t);
    EXPECT_EQ(t.end, "reached") << Shown(t);
    ExpectWithinBound(t);
}

}  // namespace
