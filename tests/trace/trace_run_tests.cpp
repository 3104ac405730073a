// The trace loop on the scripted network and clock of tests/support: every path scenario runs
// with as many probes in flight as the path allows and with one at a time, and must give the same
// lines (or, where the path's answers depend on timing, what the row says of each).

#include "probe/trace_run.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "probe/ip_status.h"
#include "probe/resolver_settings.h"
#include "probe/trace_engine.h"
#include "probe/trace_line.h"
#include "tests/support/scripted_network.h"

namespace {

using namespace std::chrono_literals;
using Pinger::HostAddress;
using Pinger::TraceEnd;
using TestSupport::Client;
using TestSupport::Ms;
using TestSupport::Node;
using TestSupport::Patience;
using TestSupport::Reply;
using TestSupport::Script;
using TestSupport::Target;
using TestSupport::Trace;
using TestSupport::Traced;
namespace IpStatus = Pinger::IpStatus;

const std::vector<std::string> FourRouters = {
    "1   20 ms   198.18.0.2      r1",     "2   40 ms   198.18.1.2      r2",
    "3   60 ms   198.18.2.2      r3",     "4   80 ms   198.18.3.2      r4",
    "5   100 ms  198.18.4.2      target",
};

struct Case {
    const char* name;
    Script script;
    // One at a time, and in flight too unless `timingDependent`.
    std::vector<std::string> lines;
    TraceEnd end;
    // How long the trace may take at most (one probe at a time; in flight is never slower),
    // and at least.
    Ms within;
    Ms atLeast{0};
    std::int32_t maxHops = 50;
    // What the row says of its own about the runs one at a time and in flight.
    std::function<void(const Traced& one, const Traced& inFlight)> also = {};
    // The path's answers depend on when probes leave: in flight, the lines may differ (`also`
    // says how), and the trace is not slower by more than half a second.
    bool timingDependent = false;
    std::string label = {};  // which of several rows of one name
};

// The routers of a path `step` apart, then the target (the path's own answers, as Script
// gives them), with `lines` adapted to that step.
std::vector<std::string> Path(int routers, Ms step) {
    std::vector<std::string> lines;
    for (int hop = 1; hop <= routers + 1; ++hop) {
        const HostAddress node = hop <= routers ? TestSupport::RouterNode(hop) : Target;
        lines.push_back(Pinger::TraceLine(hop, std::to_string((step * hop).count()) + " ms",
                                          Pinger::AddressText(node), TestSupport::NameOf(node)));
    }
    return lines;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"a plain path", {}, FourRouters, TraceEnd::Reached, 310ms});
    {
        // The target is on the client's own link, switched off: address resolution gives up
        // 3060 ms after the first probe and every probe queued by then gets its
        // host-unreachable at once, late for all but those sent after the first deadline.
        Script script;
        script.network = TestSupport::SwitchedOff(0, false);
        cases.push_back({"a switched-off neighbour",
                         script,
                         {"1   Err!    198.18.4.2      target"},
                         TraceEnd::ErrorLine,
                         3060ms,
                         3060ms});
    }
    {
        // Router 2 is silent: the stop comes while every probe waits, and takes effect then.
        Script script;
        script.probes[2] = {};
        script.stopAt = 1000ms;
        cases.push_back(
            {"stop mid-wait", script, {FourRouters[0]}, TraceEnd::Stopped, 1000ms, 1000ms});
    }
    {
        // The names of every hop come at the very moment of the stop: no line is added then.
        Script script;
        script.nameDelay = 300ms;
        script.stopAt = 320ms;
        cases.push_back({"names at the stop", script, {}, TraceEnd::Stopped, 320ms, 320ms});
    }
    {
        // Router 1's name comes last, so that every line waits for it and all come out at
        // once; whoever shows them stops the trace at the first: no second line is added.
        Script script;
        script.names[Node(0)] = 400ms;
        script.stopAfterLines = 1;
        cases.push_back({"a stop while lines go out",
                         script,
                         {FourRouters[0]},
                         TraceEnd::Stopped,
                         420ms,
                         420ms});
    }
    {
        // The target's name would come after the stop: it is never handed out.
        Script script;
        script.names[Target] = 900ms;
        script.stopAt = 800ms;
        cases.push_back({"names after the stop",
                         script,
                         {FourRouters.begin(), FourRouters.begin() + 4},
                         TraceEnd::Stopped,
                         800ms,
                         800ms});
    }
    {
        Script script;
        script.sendFails[3] = IpStatus::DestNetUnreachable;
        cases.push_back({"a send that fails",
                         script,
                         {FourRouters[0], FourRouters[1], "3   Err!    198.18.4.2      target"},
                         TraceEnd::ErrorLine,
                         110ms});
    }
    {
        Script script;
        script.noSocket = true;
        cases.push_back({"no socket",
                         script,
                         {"1   Err!    198.18.4.2      target"},
                         TraceEnd::ErrorLine,
                         10ms,
                         0ms,
                         50,
                         [](const Traced& one, const Traced& inFlight) {
                             // Nothing past the error line.
                             EXPECT_EQ(one.sent, std::vector<std::int32_t>{1});
                             EXPECT_EQ(inFlight.sent, std::vector<std::int32_t>{1});
                         }});
    }
    {
        // An answer already there when the send returns.
        Script script;
        script.probes[1] = {{IpStatus::TtlExpiredTransit, Node(0), 0ms}};
        std::vector<std::string> lines = FourRouters;
        lines[0] = "1   0 ms    198.18.0.2      r1";
        cases.push_back({"an answer at once", script, lines, TraceEnd::Reached, 310ms});
    }
    {
        // Hop 2 answers at its deadline (a timeout), hop 3 just before its own.
        Script script;
        script.probes[2] = {{IpStatus::TtlExpiredTransit, Node(1), 2500ms}};
        script.probes[3] = {{IpStatus::TtlExpiredTransit, Node(2), 2499ms}};
        cases.push_back({"late answers",
                         script,
                         {FourRouters[0], "2   Timeout                 ",
                          "3   2499 ms 198.18.2.2      r3", FourRouters[3], FourRouters[4]},
                         TraceEnd::Reached,
                         5300ms});
    }
    {
        // Stopped for 3 s from 10 ms on: answers wait in the socket, names are half done.
        Script script;
        script.nameDelay = 30ms;
        script.frozenAt = 10ms;
        script.frozenFor = 3000ms;
        cases.push_back(
            {"a stopped process", script, FourRouters, TraceEnd::Reached, 3400ms, 3000ms});
    }
    {
        Script script;
        script.frozenAt = 30ms;
        script.frozenFor = 3000ms;
        cases.push_back(
            {"a process stopped later", script, FourRouters, TraceEnd::Reached, 3400ms, 3000ms});
    }
    {
        // Router 2's name never comes and router 3's too late: their lines go out without them
        // once the resolver's own time has passed, and the rest follows at once.
        Script script;
        script.names[Node(1)] = std::nullopt;
        script.names[Node(2)] = 1500ms;
        std::vector<std::string> lines = FourRouters;
        lines[1] = "2   40 ms   198.18.1.2      ";
        lines[2] = "3   60 ms   198.18.2.2      ";
        cases.push_back(
            {"names that do not come", script, lines, TraceEnd::Reached, 1200ms, 1000ms});
    }
    {
        Script script;
        script.withNames = false;
        cases.push_back({"without names",
                         script,
                         {"1   20 ms   198.18.0.2      ", "2   40 ms   198.18.1.2      ",
                          "3   60 ms   198.18.2.2      ", "4   80 ms   198.18.3.2      ",
                          "5   100 ms  198.18.4.2      "},
                         TraceEnd::Reached,
                         310ms,
                         0ms,
                         50,
                         [](const Traced& one, const Traced& inFlight) {
                             EXPECT_TRUE(one.looked.empty());
                             EXPECT_TRUE(inFlight.looked.empty());
                         }});
    }
    {
        // The target never answers: 50 lines, and the loop is not held by it.
        Script script;
        for (std::int32_t ttl = 6; ttl <= 50; ++ttl) {
            script.probes[ttl] = {};
        }
        script.probes[5] = {};
        std::vector<std::string> lines(FourRouters.begin(), FourRouters.begin() + 4);
        for (std::int32_t hop = 5; hop <= 50; ++hop) {
            lines.push_back(Pinger::TraceLine(hop, "Timeout", "", ""));
        }
        cases.push_back({"a silent target", script, lines, TraceEnd::MaxHops, 120000ms});
    }
    {
        // Hop 1 answers last, long after the target: no line before its own; in flight, the
        // whole trace takes the slowest probe, not the sum.
        Script script;
        script.step = 10ms;
        script.probes[1] = {{IpStatus::TtlExpiredTransit, Node(0), 900ms}};
        std::vector<std::string> lines = Path(4, 10ms);
        lines[0] = "1   900 ms  198.18.0.2      r1";
        cases.push_back(
            {"answers out of order", script, lines, TraceEnd::Reached, 1200ms, 0ms, 50,
             [](const Traced&, const Traced& inFlight) { EXPECT_LT(inFlight.took, 1000ms); }});
    }
    {
        // Probes above the target went out before it answered, no more than Ahead past the
        // deepest router heard from; no line stands for them, none left after the target's
        // answer, and no name was asked for hops past the target.
        Script script;
        script.step = 10ms;
        cases.push_back({"probes past the target", script, Path(4, 10ms), TraceEnd::Reached, 160ms,
                         0ms, 50, [](const Traced& one, const Traced& inFlight) {
                             EXPECT_EQ(one.sent, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
                             // 15 past the target, no more: 16 above router 4.
                             EXPECT_EQ(inFlight.sent.size(), 20U);
                             EXPECT_EQ(inFlight.looked.size(), 5U);
                         }});
    }
    {
        // 100 µs a hop, as on a path of loopback speed: nothing in flight at once, nothing
        // past the target.
        Script script;
        script.step = 100us;
        cases.push_back({"answers faster than the spread", script, Path(4, 0ms), TraceEnd::Reached,
                         10ms, 0ms, 50, [](const Traced&, const Traced& inFlight) {
                             EXPECT_EQ(inFlight.sent, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
                             EXPECT_EQ(inFlight.mostOutstanding, 1);
                         }});
    }
    {
        // Router 2 rejects everything for the target; hop 3 and up would say so too, later.
        Script script;
        script.step = 10ms;
        for (std::int32_t ttl = 2; ttl <= 50; ++ttl) {
            script.probes[ttl] = {{IpStatus::DestNetUnreachable, Node(1), Ms{ttl == 2 ? 500 : 5}}};
        }
        cases.push_back({"an error line while higher probes are out",
                         script,
                         {"1   10 ms   198.18.0.2      r1", "2   Err!    198.18.4.2      target"},
                         TraceEnd::ErrorLine,
                         520ms});
    }
    {
        // Routers 2 and 3 are silent, and so is the target: 50 lines. In flight, routers 2 and
        // 3, sent while one answer had opened the limit to two, hold it for one wait; then 16
        // at a time, three more waits of 2.5 s (and the routers' 40 ms).
        Script script;
        script.step = 10ms;
        script.probes[2] = {};
        script.probes[3] = {};
        for (std::int32_t ttl = 5; ttl <= 50; ++ttl) {
            script.probes[ttl] = {};
        }
        std::vector<std::string> lines = Path(4, 10ms);
        lines.pop_back();
        lines[1] = Pinger::TraceLine(2, "Timeout", "", "");
        lines[2] = Pinger::TraceLine(3, "Timeout", "", "");
        for (std::int32_t hop = 5; hop <= 50; ++hop) {
            lines.push_back(Pinger::TraceLine(hop, "Timeout", "", ""));
        }
        // One at a time, each probe waits its 2.5 s; in flight, all 50 go out within a few
        // round trips, and the silent stretch is final NeighbourWait after its probes left.
        cases.push_back({"silent hops and a silent target", script, lines, TraceEnd::MaxHops,
                         48 * 2500ms + 10ms + 40ms + 800ms, 0ms, 50,
                         [](const Traced& one, const Traced& inFlight) {
                             EXPECT_GE(one.took, 48 * 2500ms);
                             EXPECT_LE(inFlight.took, 3500ms) << "1.4 x one wait";
                             EXPECT_GE(inFlight.took, Pinger::TraceEngine::NeighbourWait);
                         }});
    }
    {
        // A line waits for its name; in flight, the names run alongside, all at once.
        Script script;
        script.step = 10ms;
        script.nameDelay = 900ms;
        cases.push_back(
            {"slow names", script, Path(4, 10ms), TraceEnd::Reached, 3700ms, 900ms, 50,
             [](const Traced&, const Traced& inFlight) { EXPECT_LT(inFlight.took, 1000ms); }});
    }
    {
        Script script;
        script.step = 10ms;
        const std::vector<std::string> lines = Path(4, 10ms);
        cases.push_back({"max hops",
                         script,
                         {lines.begin(), lines.begin() + 3},
                         TraceEnd::MaxHops,
                         70ms,
                         0ms,
                         3,
                         [](const Traced& one, const Traced& inFlight) {
                             EXPECT_EQ(one.sent, (std::vector<std::int32_t>{1, 2, 3}));
                             EXPECT_EQ(inFlight.sent, (std::vector<std::int32_t>{1, 2, 3}));
                         }});
    }
    {
        // A target that did not resolve: its one line is an error naming 0.0.0.0, unnamed.
        Script script;
        script.target = 0;
        script.noSocket = true;
        cases.push_back(
            {"an unresolved target",
             script,
             {"1   Err!    0.0.0.0         "},
             TraceEnd::ErrorLine,
             0ms,
             0ms,
             50,
             [](const Traced& one, const Traced&) { EXPECT_TRUE(one.looked.empty()); }});
    }
    // A switched-off host behind router k, the routers' rate limit on and off, and behind a
    // silent router 2: the « Err! » of router k's late error at hop k + 1 (the one-probe
    // trace of a peer shows it at k + 2, after a « Timeout »), within 0.5 s of the 3.06 s at
    // which it comes; the silent router's « Timeout » stays.
    for (const int behind : {0, 1, 2, 6, 13}) {
        for (const bool rateLimited : {true, false}) {
            for (const bool silentRouter : {false, true}) {
                if (silentRouter && behind < 3) {
                    continue;
                }
                Script script;
                const auto world = TestSupport::SwitchedOff(behind, rateLimited);
                script.network = silentRouter ? std::function<TestSupport::Answers()>([world] {
                    auto answers = world();
                    return TestSupport::Answers(
                        [answers](std::int32_t ttl, TestSupport::Us sent) -> std::vector<Reply> {
                            auto replies = answers(ttl, sent);
                            return ttl == 2 ? std::vector<Reply>{} : replies;
                        });
                })
                                              : world;
                std::vector<std::string> lines = Path(behind, 0ms);
                lines.pop_back();
                if (silentRouter) {
                    lines[1] = Pinger::TraceLine(2, "Timeout", "", "");
                }
                lines.push_back(Pinger::TraceLine(behind + 1, "Err!", "198.18.4.2", "target"));
                cases.push_back({"a switched-off host", script, lines, TraceEnd::ErrorLine,
                                 silentRouter ? 5600ms : 3100ms, 3060ms, 50,
                                 [](const Traced&, const Traced& inFlight) {
                                     EXPECT_LE(inFlight.took, 3060ms + 500ms);
                                 }});
                cases.back().label = "behind router " + std::to_string(behind) +
                                     (rateLimited ? ", rate-limited" : "") +
                                     (silentRouter ? ", behind a silent router 2" : "");
            }
        }
    }
    {
        // 15 routers 20 ms apart: within 1.1 x one echo to the target (and its name), and no
        // more than Ahead past the deepest router heard from.
        Script script;
        script.routers = 15;
        cases.push_back({"15 routers 20 ms apart", script, Path(15, 20ms), TraceEnd::Reached,
                         5000ms, 0ms, 50, [](const Traced&, const Traced& inFlight) {
                             EXPECT_LE(inFlight.took, 1.1 * (16 * 20ms + 5ms));
                             EXPECT_LE(inFlight.sent.size(), 31U) << "15 past the target";
                         }});
    }
    for (const int routers : {2, 3}) {
        // Routers 2 to 1 + `routers` send the target's address round, rate-limited: the
        // trace ends once they have answered three cycles, and sends nothing past them.
        Script script;
        script.network = TestSupport::RoutingLoop(2, routers);
        std::vector<std::string> lines = {Path(1, 0ms)[0]};
        for (std::int32_t hop = 2; hop < 2 + 3 * routers; ++hop) {
            const HostAddress router = TestSupport::RouterNode(2 + (hop - 2) % routers);
            lines.push_back(Pinger::TraceLine(hop, "0 ms", Pinger::AddressText(router),
                                              TestSupport::NameOf(router)));
        }
        cases.push_back({"a routing loop", script, lines, TraceEnd::Loop, 100ms, 0ms, 50,
                         [routers](const Traced& one, const Traced& inFlight) {
                             EXPECT_EQ(one.loop.size(), static_cast<std::size_t>(routers));
                             EXPECT_EQ(inFlight.loop, one.loop);
                             EXPECT_EQ(inFlight.loop.front(), TestSupport::RouterNode(2));
                         }});
        cases.back().label = std::to_string(routers) + " routers";
    }
    {
        // Router 2's errors leave 3 s late: its line is a « Timeout », as the wait says, and
        // it slows nothing else: the trace takes that one wait.
        Script script;
        script.probes[2] = {{IpStatus::TtlExpiredTransit, Node(1), 3000ms}};
        std::vector<std::string> lines = FourRouters;
        lines[1] = Pinger::TraceLine(2, "Timeout", "", "");
        cases.push_back(
            {"a slow router", script, lines, TraceEnd::Reached, 2800ms, 2500ms, 50,
             [](const Traced&, const Traced& inFlight) { EXPECT_LE(inFlight.took, 2510ms); }});
    }
    {
        // The last router's errors leave 3 s late, and the target is silent: its late answer
        // makes its line a « Timeout » at once, and the silent stretch costs one hold.
        Script script;
        script.probes[4] = {{IpStatus::TtlExpiredTransit, Node(3), 3000ms}};
        std::vector<std::string> lines(FourRouters.begin(), FourRouters.begin() + 3);
        for (std::int32_t hop = 4; hop <= 50; ++hop) {
            script.probes[hop + 1] = {};
            lines.push_back(Pinger::TraceLine(hop, "Timeout", "", ""));
        }
        cases.push_back({"a slow last router and a silent target", script, lines, TraceEnd::MaxHops,
                         121000ms, 0ms, 50, [](const Traced&, const Traced& inFlight) {
                             EXPECT_LE(inFlight.took, 3600ms);
                         }});
    }
    {
        // The target's echo replies leave 2.6 to 3 s late, in another order than the requests:
        // the trace ends at the target's hop, reached late, once its own reply is in.
        Script script;
        for (std::int32_t ttl = 5; ttl <= 50; ++ttl) {
            script.probes[ttl] = {{IpStatus::Success, Target, Ms{2600 + ttl * 37 % 400}}};
        }
        std::vector<std::string> lines(FourRouters.begin(), FourRouters.begin() + 4);
        lines.push_back(Pinger::TraceLine(5, "Timeout", "", ""));
        cases.push_back({"a slow target", script, lines, TraceEnd::ReachedLate, 3000ms, 2600ms, 50,
                         [](const Traced& one, const Traced& inFlight) {
                             for (const Traced* run : {&one, &inFlight}) {
                                 EXPECT_EQ(run->last.late, 2600 + 5 * 37 % 400);
                                 EXPECT_EQ(run->last.reporter, Target);
                             }
                         }});
    }
    for (const auto& [step, frozen] : std::vector<std::pair<std::chrono::seconds, bool>>{
             {3600s, true}, {-3600s, true}, {2s, true}, {2s, false}, {-2s, false}}) {
        // The wall clock is stepped, while the process is stopped and answers wait in the
        // socket or while it runs, and back later: the lines and their times are those of a
        // clock left alone.
        Script script;
        if (frozen) {
            script.frozenAt = 10ms;
            script.frozenFor = 3000ms;
        }
        script.wallSteps = {{frozen ? 1000ms : 50ms, step}, {frozen ? 3200ms : 90ms, -step}};
        cases.push_back({"a wall clock stepped", script, FourRouters, TraceEnd::Reached,
                         frozen ? 3400ms : 310ms, frozen ? 3000ms : 0ms});
        cases.back().label =
            std::to_string(step.count()) + " s" + (frozen ? ", while the process is stopped" : "");
    }
    {
        // While the process is stopped, a flood of messages for no probe of the trace, then
        // router 2's answer, in time: the first read after it takes only part of the flood, and
        // vouches for no deadline past what it read; router 2's line is its own.
        Script script;
        script.probes[2] = {{IpStatus::TtlExpiredTransit, Node(1), 2450ms}};
        script.frozenAt = 2300ms;
        script.frozenFor = 700ms;
        script.flood = 300;
        script.floodAt = 2400ms;
        std::vector<std::string> lines = FourRouters;
        lines[1] = "2   2450 ms 198.18.1.2      r2";
        cases.push_back({"a flood read in pieces", script, lines, TraceEnd::Reached, 5400ms});
    }
    {
        // Router 2 is silent, router 3 answers only after the wait, and nothing beyond answers:
        // router 3's late answer shows that the packets went past router 2, whose « Timeout »
        // is then final at once, not after the hold for a neighbour resolution.
        Script script;
        script.probes[2] = {};
        script.probes[3] = {{IpStatus::TtlExpiredTransit, Node(2), 2600ms}};
        std::vector<std::string> lines = {FourRouters[0]};
        for (std::int32_t hop = 2; hop <= 50; ++hop) {
            if (hop >= 4) {
                script.probes[hop] = {};
            }
            lines.push_back(Pinger::TraceLine(hop, "Timeout", "", ""));
        }
        cases.push_back({"a silent router below a slow one", script, lines, TraceEnd::MaxHops,
                         125000ms, 0ms, 50, [](const Traced&, const Traced& inFlight) {
                             EXPECT_LE(inFlight.lineTimes.at(1), 2700ms);
                         }});
    }
    {
        // 49 routers 48 ms apart, so that the last probes leave after router 2's answer has
        // come late: they leave as they would have.
        Script script;
        script.routers = 49;
        script.step = 48ms;
        script.probes[2] = {{IpStatus::TtlExpiredTransit, Node(1), 2550ms}};
        std::vector<std::string> lines = Path(49, 48ms);
        lines[1] = Pinger::TraceLine(2, "Timeout", "", "");
        cases.push_back({"a late answer on a long path", script, lines, TraceEnd::Reached, 125000ms,
                         0ms, 50, [](const Traced&, const Traced& inFlight) {
                             EXPECT_GT(inFlight.sentAt.at(50), 2550ms) << "left before";
                             EXPECT_LE(inFlight.took, 5500ms);
                         }});
    }
    {
        // A silent first router costs no wait beyond its own.
        Script script;
        script.probes[1] = {};
        std::vector<std::string> lines = FourRouters;
        lines[0] = Pinger::TraceLine(1, "Timeout", "", "");
        cases.push_back({"a silent first router", script, lines, TraceEnd::Reached, 2800ms, 2500ms,
                         50, [](const Traced&, const Traced& inFlight) {
                             EXPECT_LE(inFlight.took, 2500ms + 10ms);
                         }});
    }
    return cases;
}

TEST(TraceRun, Scenarios) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(std::string(c.name) + (c.label.empty() ? "" : ", " + c.label));
        const Traced one = Trace(c.script, 1, c.maxHops);
        const Traced inFlight = Trace(c.script, Pinger::ProbesInFlight, c.maxHops);
        for (const Traced* run : {&one, &inFlight}) {
            SCOPED_TRACE(run == &one ? "one at a time" : "as many in flight as the path allows");
            if (run == &one || !c.timingDependent) {
                if (!c.lines.empty()) {
                    EXPECT_EQ(run->lines, c.lines);
                }
                EXPECT_EQ(run->end, c.end);
                EXPECT_LE(run->took, c.within);
                EXPECT_GE(run->took, c.atLeast);
            }
            EXPECT_LE(run->mostLookups, Pinger::MaxLookupsAtOnce);
            EXPECT_TRUE(std::is_sorted(run->sent.begin(), run->sent.end()));
        }
        EXPECT_LE(one.mostOutstanding, 1);
        if (c.timingDependent) {
            EXPECT_LE(inFlight.took, one.took + 500ms);
        }
        if (c.also) {
            c.also(one, inFlight);
        }
    }
}

TEST(TraceRun, TheTargetsNameIsAskedOnceAtTheStartAndServesItsLine) {
    for (const int inFlight : {16, 1}) {
        SCOPED_TRACE(inFlight);
        Script script;
        script.names[Target] = 500ms;
        const Traced run = Trace(script, inFlight);
        EXPECT_EQ(run.lines, FourRouters);
        ASSERT_FALSE(run.looked.empty());
        EXPECT_EQ(run.looked.front(), Target);
        EXPECT_EQ(std::count(run.looked.begin(), run.looked.end(), Target), 1);
        EXPECT_EQ(run.targetNames, std::vector<std::string>{"target"});
        EXPECT_EQ(run.summaryName, "target");
        // Asked at the start, it is known at 500 ms: the target's line waits for nothing else.
        EXPECT_EQ(run.took, 500ms);
    }
}

TEST(TraceRun, ATraceThatEndsBeforeTheTargetsNameWaitsForItWithinTheResolversTime) {
    Script script;
    script.names[Target] = 300ms;
    const Traced run = Trace(script, 16, 2);
    EXPECT_EQ(run.lines, std::vector<std::string>(FourRouters.begin(), FourRouters.begin() + 2));
    EXPECT_EQ(run.end, TraceEnd::MaxHops);
    EXPECT_EQ(run.summaryName, "target");
    EXPECT_EQ(run.took, 300ms);

    // A stop then ends the wait at once; the lines are all there.
    script.stopAt = 200ms;
    const Traced stopped = Trace(script, 16, 2);
    EXPECT_EQ(stopped.lines, run.lines);
    EXPECT_EQ(stopped.end, TraceEnd::MaxHops);
    EXPECT_EQ(stopped.took, 200ms);
    EXPECT_TRUE(stopped.targetNames.empty());

    script.stopAt.reset();
    script.names[Target] = std::nullopt;
    const Traced silent = Trace(script, 16, 2);
    EXPECT_EQ(silent.summaryName, "");
    EXPECT_EQ(silent.targetNames, std::vector<std::string>{""});
    EXPECT_EQ(silent.took, Patience);
}

TEST(TraceRun, EachLineGoesOutAsSoonAsItAndTheLinesBeforeItAreKnown) {
    // Whenever each probe left, its line is due once its answer and its name (5 ms after the
    // answer; the target's is known from the start) and every line before it are known.
    Script slowFirst;
    slowFirst.probes[1] = {{IpStatus::TtlExpiredTransit, Node(0), 900ms}};
    for (const Script& script : {Script{}, slowFirst}) {
        for (const int inFlight : {16, 1}) {
            SCOPED_TRACE(inFlight);
            const Traced run = Trace(script, inFlight);
            ASSERT_EQ(run.lineTimes.size(), 5U);
            Ms due{0};
            for (std::int32_t hop = 1; hop <= 5; ++hop) {
                const auto probe = script.probes.find(hop);
                const Ms after = std::chrono::duration_cast<Ms>(
                    probe != script.probes.end() ? probe->second.front().after : script.step * hop);
                const Ms answered = run.sentAt.at(hop) + after;
                due = std::max(due, hop == 5 ? std::max(answered, script.nameDelay)
                                             : answered + script.nameDelay);
                EXPECT_EQ(run.lineTimes[static_cast<std::size_t>(hop - 1)], due) << hop;
            }
        }
    }
}

// Each hop's network, asked as soon as its address is known beside its name: its line waits
// for the origin record, then the holder's (5 ms each here), or for the resolver's time when
// the service is silent, and keeps its name; the public service hears nothing of the lab's
// benchmark addresses, and nothing is asked without names.
TEST(TraceRun, EachHopsNetworkGoesWithItsLineWithinTheNamesTime) {
    const struct {
        const char* what;
        std::optional<std::string> zone;
        bool silent;
        bool names;
        std::size_t asked;  // TXT queries
        Ms late;            // each line after its answer
    } cases[] = {
        {"own zone", "as.test", false, true, 10, 10ms},
        {"silent service", "as.test", true, true, 5, Patience},
        {"public zone, benchmark addresses", "", false, true, 0, 5ms},
        {"numeric", "as.test", false, false, 0, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.networks = c.zone;
        script.textsSilent = c.silent;
        script.withNames = c.names;
        const Traced run = Trace(script, 16);
        ASSERT_EQ(run.lines.size(), 5U);
        EXPECT_EQ(run.texts.size(), c.asked);
        Ms due{0};
        for (std::size_t i = 0; i < 5; ++i) {
            const int k = static_cast<int>(i);
            SCOPED_TRACE(k + 1);
            // The target's name is known from the start: its line waits only for its network.
            const Ms late = i < 4 || c.asked > 0 ? c.late : 0ms;
            due = std::max(due, run.sentAt.at(k + 1) +
                                    std::chrono::duration_cast<Ms>(script.step * (k + 1)) + late);
            EXPECT_EQ(run.lineTimes[i], due);
            EXPECT_EQ(run.names[i], !c.names ? ""
                                    : i == 4 ? "target"
                                             : "r" + std::to_string(k + 1));
            if (c.asked == 10) {
                const auto asn = static_cast<std::uint32_t>(k == 4 ? 64511 : 64501 + k);
                EXPECT_EQ(run.networks[i],
                          (Pinger::HopNetwork{asn, "198.18." + std::to_string(k) + ".0/24",
                                              "NET-" + std::to_string(asn) + ", ZZ"}));
            } else {
                EXPECT_EQ(run.networks[i], std::nullopt);
            }
        }
        if (c.asked == 10) {
            EXPECT_EQ(run.texts[0], "2.0.18.198.origin.as.test");
            EXPECT_EQ(run.texts[1], "AS64501.as.test");
        }
    }
}

// glibc's reading: nameserver lines (the first three), options lines, then RES_OPTIONS; the
// time for one name is each attempt's round over the servers, the first for `timeout`, server
// i after it for (timeout << i) / servers, at least a second.
TEST(ResolverSettings, ReadAsGlibcReadsThemAndPatienceIsItsTimeForOneName) {
    struct CaseOf {
        const char* conf;
        const char* env;
        int timeout, attempts;
        bool rotate;
        std::vector<std::string> servers;
        Ms patience;
    };
    const std::vector<std::string> one{"127.0.0.1"};
    for (const CaseOf& c : {
             CaseOf{"", nullptr, 5, 2, false, {}, 10000ms},
             CaseOf{"nameserver 127.0.0.1\n", "timeout:2 attempts:3", 2, 3, false, one, 6000ms},
             CaseOf{"nameserver 127.0.0.1\noptions timeout:1 attempts:3\n", nullptr, 1, 3, false,
                    one, 3000ms},
             CaseOf{"options attempts:1 timeout:1\n",
                    "timeout:99 attempts:9 ndots:2",
                    30,
                    5,
                    false,
                    {},
                    150000ms},
             CaseOf{"options timeout:0 attempts:0 rotate\n", nullptr, 1, 1, true, {}, 1000ms},
             CaseOf{"nameserver 127.0.0.2\nnameserver 127.0.0.1\noptions timeout:2 attempts:1\n",
                    nullptr,
                    2,
                    1,
                    false,
                    {"127.0.0.2", "127.0.0.1"},
                    4000ms},
             CaseOf{"nameserver 198.18.0.1\n nameserver 2001:2::1\nnameserver 127.0.0.1\n"
                    "nameserver 127.0.0.9\n",
                    "rotate",
                    5,
                    2,
                    true,
                    {"198.18.0.1", "2001:2::1", "127.0.0.1"},
                    // 5 + 10 / 3 + 20 / 3 a round
                    28000ms},
         }) {
        SCOPED_TRACE(std::string(c.conf) + " / " + (c.env ? c.env : "(no RES_OPTIONS)"));
        const auto read = Pinger::ResolverSettings::Parse(c.conf, c.env);
        EXPECT_EQ(read.timeoutSeconds, c.timeout);
        EXPECT_EQ(read.attempts, c.attempts);
        EXPECT_EQ(read.rotate, c.rotate);
        EXPECT_EQ(read.servers, c.servers);
        EXPECT_EQ(read.Patience(), c.patience);
    }
}

}  // namespace
