// The trace engine with a scripted network and a clock of the test's own: answers out of order,
// late, twice or for another trace's probes, error lines and targets below the window's top.
// Every case runs with one probe at a time and with 16 in flight: the lines must be the same.

#include "probe/trace_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probe/ip_status.h"

namespace {

using namespace std::chrono_literals;
using Pinger::Clock;
using Pinger::HostAddress;
using Pinger::TraceEnd;
using Pinger::TraceEngine;
using Pinger::TraceOptions;
using Ms = std::chrono::milliseconds;
namespace IpStatus = Pinger::IpStatus;

// 198.18.K.2 as it lies in memory: router K+1, or the target at K = 4.
constexpr HostAddress Node(int k) {
    return static_cast<HostAddress>(0x020012c6U | (static_cast<std::uint32_t>(k) << 16));
}
constexpr HostAddress Target = Node(4);
constexpr HostAddress Client = 0x010012c6U;     // 198.18.0.1
constexpr std::uint16_t FirstSequence = 65530;  // wraps past 65535 within a trace

// What comes back for one probe: a message `after` its send (a duplicate is a second one).
struct Reply {
    std::uint32_t status;
    HostAddress from;
    std::chrono::microseconds after;
};
// Asked once per probe, in sending order, with the time it left.
using Network = std::function<std::vector<Reply>(std::int32_t ttl, Clock::time_point sent)>;

// A path of routers 1, 2, ... answering time-exceeded, hop k after k steps, then the target.
Network Path(int routers, std::map<std::int32_t, std::vector<Reply>> overrides = {},
             std::chrono::microseconds step = 10ms) {
    return [routers, overrides, step](std::int32_t ttl, Clock::time_point) -> std::vector<Reply> {
        if (const auto found = overrides.find(ttl); found != overrides.end()) {
            return found->second;
        }
        const auto after = step * std::min(ttl, routers + 1);
        if (ttl <= routers) {
            return {{IpStatus::TtlExpiredTransit, Node(ttl - 1), after}};
        }
        return {{IpStatus::Success, Target, after}};
    };
}

struct Outcome {
    std::vector<std::string> lines;
    TraceEnd end = TraceEnd::Stopped;
    std::vector<std::int32_t> sent;  // TTLs, in sending order
    std::map<std::int32_t, Clock::time_point> sentAt;
    int mostOutstanding = 0;
    std::vector<HostAddress> looked;  // addresses whose names were asked, in order
    Ms took{0};
};

struct Event {
    Clock::time_point at;
    enum { Answer, Name } kind;
    std::uint16_t sequence;
    Pinger::Answer answer;
    std::int32_t hop;
    std::string name;
};

// Runs the engine against `network` on a clock that jumps from event to event. Names come back
// `nameDelay` after they are asked: "rK" for router K, "target" for the target.
Outcome Simulate(const Network& network, int window, std::int32_t maxHops = 50, Ms nameDelay = 5ms,
                 bool names = true, const std::vector<Event>& extra = {}) {
    TraceOptions options;
    options.inFlight = window;
    options.maxHops = maxHops;
    options.names = names;
    TraceEngine engine(Target, options, FirstSequence);
    const Clock::time_point start{};
    Clock::time_point now = start;
    std::vector<Event> events = extra;
    Outcome run;
    // When each probe stops being outstanding: its first answer, or its deadline.
    std::vector<Clock::time_point> settles;
    for (int step = 0; step < 10000 && !engine.Finished(); ++step) {
        engine.Expire(now);
        while (const auto probe = engine.NextProbe(now)) {
            run.sent.push_back(probe->ttl);
            run.sentAt[probe->ttl] = now;
            engine.Sent(probe->sequence, now);
            const int inFlight = static_cast<int>(
                std::count_if(settles.begin(), settles.end(), [&](auto at) { return at > now; }));
            run.mostOutstanding = std::max(run.mostOutstanding, inFlight + 1);
            Clock::time_point settle = now + options.wait;
            for (const Reply& reply : network(probe->ttl, now)) {
                settle = std::min(settle, now + reply.after);
                events.push_back({now + reply.after,
                                  Event::Answer,
                                  probe->sequence,
                                  {reply.status, reply.from},
                                  0,
                                  ""});
            }
            settles.push_back(settle);
        }
        while (const auto lookup = engine.NextLookup()) {
            run.looked.push_back(lookup->address.Host());
            const int k =
                static_cast<int>((static_cast<std::uint32_t>(lookup->address.Host()) >> 16) & 0xff);
            events.push_back({now + nameDelay,
                              Event::Name,
                              0,
                              {},
                              lookup->hop,
                              lookup->address == Target ? "target" : "r" + std::to_string(k + 1)});
        }
        while (const auto line = engine.NextLine()) {
            run.lines.push_back(line->line);
        }
        if (engine.Finished()) {
            break;
        }
        // The next moment anything happens: an event or a deadline.
        std::optional<Clock::time_point> next = engine.NextWake();
        for (const Event& event : events) {
            if (!next || event.at < *next) {
                next = event.at;
            }
        }
        if (!next) {
            ADD_FAILURE() << "the engine waits for nothing and is not finished";
            break;
        }
        now = std::max(now, *next);
        std::vector<Event> later;
        for (const Event& event : events) {
            if (event.at > now) {
                later.push_back(event);
            } else if (event.kind == Event::Answer) {
                engine.Answered(event.sequence, event.answer, event.at);
            } else {
                engine.Named(event.hop, event.name);
            }
        }
        events = later;
    }
    EXPECT_TRUE(engine.Finished());
    run.end = engine.End();
    run.took = std::chrono::duration_cast<Ms>(now - start);
    return run;
}

// Lines and ending of 16 in flight must be those of one probe at a time.
Outcome BothWays(const Network& network, std::int32_t maxHops = 50) {
    const Outcome one = Simulate(network, 1, maxHops);
    const Outcome sixteen = Simulate(network, 16, maxHops);
    EXPECT_EQ(sixteen.lines, one.lines);
    EXPECT_EQ(sixteen.end, one.end);
    EXPECT_LE(sixteen.mostOutstanding, 16);
    EXPECT_EQ(one.mostOutstanding, 1);
    EXPECT_TRUE(std::is_sorted(sixteen.sent.begin(), sixteen.sent.end()));
    return sixteen;
}

const std::vector<std::string> FourRouterPath = {
    "1   10 ms   198.18.0.2      r1",     "2   20 ms   198.18.1.2      r2",
    "3   30 ms   198.18.2.2      r3",     "4   40 ms   198.18.3.2      r4",
    "5   50 ms   198.18.4.2      target",
};

TEST(TraceEngine, AnswersOutOfOrderGiveLinesInHopOrder) {
    // Hop 1 answers last, long after the target: no line before its own.
    const Outcome run = BothWays(Path(4, {{1, {{IpStatus::TtlExpiredTransit, Node(0), 900ms}}}}));
    std::vector<std::string> expected = FourRouterPath;
    expected[0] = "1   900 ms  198.18.0.2      r1";
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.end, TraceEnd::Reached);
    // In flight, the whole trace takes the slowest probe, not the sum.
    EXPECT_LT(run.took, 1000ms);
}

TEST(TraceEngine, TargetBelowTheWindowsTopEndsTheTraceThere) {
    const Outcome run = BothWays(Path(4));
    EXPECT_EQ(run.lines, FourRouterPath);
    EXPECT_EQ(run.end, TraceEnd::Reached);
    // Probes above the target went out before it answered (16 out from router 3's answer on,
    // one more at router 4's); no line stands for them, none left after the target's answer,
    // and no name was asked for hops past the target.
    EXPECT_EQ(run.sent.size(), 20U);
    EXPECT_EQ(run.looked.size(), 5U);
}

TEST(TraceEngine, AnswersFasterThanTheSpreadKeepOneProbeAtATime) {
    // 100 µs a hop, as on a path of loopback speed: nothing in flight at once, nothing past
    // the target.
    const Outcome run = BothWays(Path(4, {}, 100us));
    EXPECT_EQ(run.sent, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(run.mostOutstanding, 1);
    ASSERT_EQ(run.lines.size(), 5U);
    EXPECT_EQ(run.lines[4], "5   0 ms    198.18.4.2      target");
}

TEST(TraceEngine, ALateAnswerIsATimeoutAndIsIgnored) {
    const Outcome run = BothWays(Path(4, {{2, {{IpStatus::TtlExpiredTransit, Node(1), 2500ms}}},
                                          {3, {{IpStatus::TtlExpiredTransit, Node(2), 2499ms}}}}));
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "1   10 ms   198.18.0.2      r1",
                             "2   Timeout                 ",
                             "3   2499 ms 198.18.2.2      r3",
                             "4   40 ms   198.18.3.2      r4",
                             "5   50 ms   198.18.4.2      target",
                         }));
}

TEST(TraceEngine, ADuplicateAnswerCountsOnce) {
    // The second copy says otherwise, later: the first settles the probe.
    const Outcome run = BothWays(Path(4, {{2,
                                           {{IpStatus::TtlExpiredTransit, Node(1), 20ms},
                                            {IpStatus::DestHostUnreachable, Node(1), 30ms}}}}));
    EXPECT_EQ(run.lines, FourRouterPath);
}

TEST(TraceEngine, AnswersToAnotherTracesProbesAreIgnored) {
    // Sequences just below this trace's first one and far above its last one, arriving before
    // any real answer: an earlier trace's probes, or someone else's.
    std::vector<Event> foreign;
    for (const std::uint16_t sequence :
         {std::uint16_t(FirstSequence - 1), std::uint16_t(FirstSequence - 300),
          std::uint16_t(FirstSequence + 200)}) {
        foreign.push_back({Clock::time_point{} + 1ms,
                           Event::Answer,
                           sequence,
                           {IpStatus::Success, Target},
                           0,
                           ""});
    }
    for (const int window : {1, 16}) {
        SCOPED_TRACE(window);
        EXPECT_EQ(Simulate(Path(4), window, 50, 5ms, true, foreign).lines, FourRouterPath);
    }
}

TEST(TraceEngine, AnErrorLineEndsTheTraceWhileHigherProbesAreOut) {
    // Router 2 rejects everything for the target; hop 3 and up would say so too, later.
    std::map<std::int32_t, std::vector<Reply>> rejected;
    for (std::int32_t ttl = 2; ttl <= 50; ++ttl) {
        rejected[ttl] = {{IpStatus::DestNetUnreachable, Node(1), Ms{ttl == 2 ? 500 : 5}}};
    }
    const Outcome run = BothWays(Path(4, rejected));
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "1   10 ms   198.18.0.2      r1",
                             "2   Err!    198.18.4.2      target",
                         }));
    EXPECT_EQ(run.end, TraceEnd::ErrorLine);
}

TEST(TraceEngine, SilentHopsAndASilentTargetCostAboutOneWaitPerWindow) {
    // Routers 2 and 3 are silent, and so is the target: 50 lines.
    std::map<std::int32_t, std::vector<Reply>> silent{{2, {}}, {3, {}}};
    for (std::int32_t ttl = 5; ttl <= 50; ++ttl) {
        silent[ttl] = {};
    }
    const Outcome run = BothWays(Path(4, silent));
    ASSERT_EQ(run.lines.size(), 50U);
    EXPECT_EQ(run.lines[1], "2   Timeout                 ");
    EXPECT_EQ(run.lines[3], "4   40 ms   198.18.3.2      r4");
    EXPECT_EQ(run.lines[49], "50  Timeout                 ");
    EXPECT_EQ(run.end, TraceEnd::MaxHops);
    // 48 timeouts: routers 2 and 3, sent while one answer had opened the window to two, hold
    // it for one wait; then 16 at a time, three more waits of 2.5 s (and the routers' 40 ms).
    EXPECT_GE(run.took, 10000ms);
    EXPECT_LT(run.took, 10100ms);
    EXPECT_EQ(Simulate(Path(4, silent), 1).took, 48 * 2500ms + 10ms + 40ms);
}

TEST(TraceEngine, ALineWaitsForItsNameAndNamesRunAlongside) {
    const Outcome run = Simulate(Path(4), 16, 50, 1000ms);
    EXPECT_EQ(run.lines, FourRouterPath);
    // Five lookups of a second each, all at once.
    EXPECT_LT(run.took, 1100ms);
    EXPECT_EQ(Simulate(Path(4), 1, 50, 1000ms).lines, FourRouterPath);
}

TEST(TraceEngine, WithoutNamesNoLookupAndAnEmptyColumn) {
    const Outcome run = Simulate(Path(1), 16, 50, 5ms, false);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"1   10 ms   198.18.0.2      ",
                                                   "2   20 ms   198.18.4.2      "}));
    EXPECT_TRUE(run.looked.empty());
}

TEST(TraceEngine, MaxHopsBoundsProbesAndLines) {
    const Outcome run = BothWays(Path(4), 3);
    EXPECT_EQ(run.lines,
              std::vector<std::string>(FourRouterPath.begin(), FourRouterPath.begin() + 3));
    EXPECT_EQ(run.end, TraceEnd::MaxHops);
    EXPECT_EQ(run.sent, (std::vector<std::int32_t>{1, 2, 3}));
    for (const std::int32_t none : {0, -1}) {
        TraceOptions options;
        options.maxHops = none;
        TraceEngine engine(Target, options, 1);
        EXPECT_FALSE(engine.NextProbe(Clock::time_point{}));
        EXPECT_TRUE(engine.Finished());
        EXPECT_EQ(engine.End(), TraceEnd::MaxHops);
    }
}

TEST(TraceEngine, AProbeThatCannotBeSentIsAnErrorLine) {
    // No ICMP socket, or an unresolved target: the first line is an error, and nothing else.
    for (const HostAddress target : {Target, HostAddress{0}}) {
        TraceOptions options;
        TraceEngine engine(target, options, 7);
        const auto probe = engine.NextProbe(Clock::time_point{});
        ASSERT_TRUE(probe);
        engine.SendFailed(probe->sequence, IpStatus::GeneralFailure);
        EXPECT_FALSE(engine.NextProbe(Clock::time_point{})) << "a probe past the error line";
        if (const auto lookup = engine.NextLookup()) {
            engine.Named(lookup->hop, "target");
        }
        const auto line = engine.NextLine();
        ASSERT_TRUE(line);
        EXPECT_EQ(line->line, target == 0 ? "1   Err!    0.0.0.0         "
                                          : "1   Err!    198.18.4.2      target");
        EXPECT_EQ(line->status, IpStatus::GeneralFailure);
        EXPECT_TRUE(engine.Finished());
        EXPECT_EQ(engine.End(), TraceEnd::ErrorLine);
    }
}

// A host that is switched off, on the link behind router `behind` (0: the client's own link).
// Its neighbour queues every packet for it until address resolution gives up, 3060 ms after the
// first, then sends a host-unreachable for each, in order; a packet after that starts again.
// With `rateLimited`, the neighbour's errors to the client (its time-exceeded included) pass a
// kernel-like bucket: 6 at once, then one a second. Routers before it answer at once.
Network SwitchedOff(int behind, bool rateLimited) {
    struct State {
        std::optional<Clock::time_point> failsAt;
        double tokens = 6;
        Clock::time_point refilled{};
    };
    auto state = std::make_shared<State>();
    return [=](std::int32_t ttl, Clock::time_point sent) -> std::vector<Reply> {
        const auto spend = [&](Clock::time_point at) {
            if (!rateLimited || behind == 0) {
                return true;
            }
            state->tokens = std::min(
                6.0, state->tokens + std::chrono::duration<double>(at - state->refilled).count());
            state->refilled = at;
            if (state->tokens < 1) {
                return false;
            }
            state->tokens -= 1;
            return true;
        };
        const HostAddress reporter = behind == 0 ? Client : Node(behind - 1);
        if (ttl < behind || (ttl == behind && behind > 0)) {
            if (ttl == behind && !spend(sent)) {
                return {};
            }
            return {{IpStatus::TtlExpiredTransit, Node(ttl - 1), 100us}};
        }
        if (!state->failsAt || sent >= *state->failsAt) {
            state->failsAt = sent + 3060ms;
        }
        if (!spend(*state->failsAt)) {
            return {};
        }
        return {{IpStatus::DestHostUnreachable, reporter,
                 std::chrono::duration_cast<std::chrono::microseconds>(*state->failsAt - sent)}};
    };
}

TEST(TraceEngine, ASwitchedOffNeighbourGivesTheOneProbeLines) {
    // Nothing answers for 3 s: one probe waits alone, times out, and the next one gets the
    // error, as one probe at a time.
    const Outcome run = BothWays(SwitchedOff(0, false));
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "1   Timeout                 ",
                             "2   Err!    198.18.4.2      target",
                         }));
    EXPECT_EQ(run.end, TraceEnd::ErrorLine);
    EXPECT_EQ(run.took, 3060ms + 5ms);  // and the target's name
}

TEST(TraceEngine, ASwitchedOffHostBehindARouterShowsItsErrorSoon) {
    for (const bool rateLimited : {true, false}) {
        SCOPED_TRACE(rateLimited);
        const Outcome one = Simulate(SwitchedOff(2, rateLimited), 1);
        ASSERT_EQ(one.lines.size(), 4U);
        EXPECT_EQ(one.lines[2], "3   Timeout                 ");
        EXPECT_EQ(one.lines[3], "4   Err!    198.18.4.2      target");
        const Outcome run = Simulate(SwitchedOff(2, rateLimited), 16);
        ASSERT_GE(run.lines.size(), 4U);
        ASSERT_LE(run.lines.size(), 8U) << "the error at most 4 hops after one probe's";
        EXPECT_EQ(run.lines.back().substr(4, 4), "Err!");
        EXPECT_EQ(run.end, TraceEnd::ErrorLine);
        EXPECT_LE(run.took, one.took + 500ms);
        // The window waits for each probe's own deadline, the earliest first: the probe after
        // the silent ones leaves at the first one's deadline, not the last one's.
        EXPECT_EQ(run.sentAt.at(static_cast<std::int32_t>(run.lines.size())),
                  run.sentAt.at(3) + 2500ms);
    }
}

TEST(TraceEngine, AnAnswerBeforeSentIsTheProbesOwn) {
    // The loop may hand over what it read while sending before it reports the send.
    TraceOptions options;
    TraceEngine engine(Target, options, 1);
    const Clock::time_point start{};
    const auto probe = engine.NextProbe(start);
    ASSERT_TRUE(probe);
    engine.Answered(probe->sequence, {IpStatus::Success, Target}, start + 1ms);
    engine.Sent(probe->sequence, start);
    if (const auto lookup = engine.NextLookup()) {
        engine.Named(lookup->hop, "target");
    }
    const auto line = engine.NextLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->line, "1   1 ms    198.18.4.2      target");
}

TEST(TraceEngine, TheLimitOpensAsAnswersComeAndClosesAfterALateOne) {
    // Routers 40 ms apart: 1, 2, 4, then 16 outstanding.
    const Outcome run = Simulate(Path(30, {}, 40ms), 16);
    EXPECT_EQ(run.mostOutstanding, 16);
    EXPECT_EQ(run.sentAt.at(2), run.sentAt.at(1) + 40ms);
    EXPECT_EQ(run.sentAt.at(4), run.sentAt.at(2) + 80ms);
    EXPECT_LT(run.sentAt.at(16), run.sentAt.at(3) + 120ms + 16ms);

    // An answer after its probe's deadline: one probe at a time from then on, answers or not.
    TraceOptions options;
    TraceEngine engine(Target, options, 1);
    Clock::time_point now{};
    auto probe = engine.NextProbe(now);
    ASSERT_TRUE(probe);
    engine.Sent(probe->sequence, now);
    engine.Answered(probe->sequence, {IpStatus::TtlExpiredTransit, Node(0)}, now + 1ms);
    EXPECT_EQ(engine.InFlightLimit(), 2);
    probe = engine.NextProbe(now + 1ms);
    ASSERT_TRUE(probe);
    engine.Sent(probe->sequence, now + 1ms);
    now += 2501ms;
    engine.Expire(now);
    EXPECT_EQ(engine.InFlightLimit(), 16) << "a timeout with nothing late opens the whole window";
    engine.Answered(probe->sequence, {IpStatus::TtlExpiredTransit, Node(1)}, now + 100ms);
    EXPECT_EQ(engine.InFlightLimit(), 1);
    probe = engine.NextProbe(now + 100ms);
    ASSERT_TRUE(probe);
    engine.Sent(probe->sequence, now + 100ms);
    EXPECT_FALSE(engine.NextProbe(now + 200ms));
    engine.Answered(probe->sequence, {IpStatus::TtlExpiredTransit, Node(2)}, now + 101ms);
    EXPECT_EQ(engine.InFlightLimit(), 1);

    // The same when the late answer is read before its deadline was expired.
    TraceOptions unnamed;
    unnamed.names = false;
    TraceEngine unexpired(Target, unnamed, 1);
    const Clock::time_point start{};
    probe = unexpired.NextProbe(start);
    ASSERT_TRUE(probe);
    unexpired.Sent(probe->sequence, start);
    unexpired.Answered(probe->sequence, {IpStatus::TtlExpiredTransit, Node(0)}, start + 1ms);
    probe = unexpired.NextProbe(start + 1ms);
    ASSERT_TRUE(probe);
    unexpired.Sent(probe->sequence, start + 1ms);
    unexpired.Answered(probe->sequence, {IpStatus::TtlExpiredTransit, Node(1)}, start + 2600ms);
    EXPECT_EQ(unexpired.InFlightLimit(), 1);
    ASSERT_TRUE(unexpired.NextLine());
    const auto late = unexpired.NextLine();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->result, Pinger::ProbeTimedOut);
}

// Routers 2 and 3 send the target's address to each other: hop k is router 2 for even k,
// router 3 for odd k, each rate-limited as the kernel does (6 errors at once, one a second).
Network RoutingLoop() {
    struct Bucket {
        double tokens = 6;
        Clock::time_point refilled{};
    };
    auto buckets = std::make_shared<std::map<int, Bucket>>();
    return [buckets](std::int32_t ttl, Clock::time_point sent) -> std::vector<Reply> {
        const int router = ttl == 1 ? 1 : (ttl % 2 == 0 ? 2 : 3);
        Bucket& bucket = (*buckets)[router];
        bucket.tokens = std::min(
            6.0, bucket.tokens + std::chrono::duration<double>(sent - bucket.refilled).count());
        bucket.refilled = sent;
        if (bucket.tokens < 1) {
            return {};
        }
        bucket.tokens -= 1;
        return {{IpStatus::TtlExpiredTransit, Node(router - 1), 100us}};
    };
}

TEST(TraceEngine, ARoutingLoopLosesNoMoreThanTwoWindowsToTheRateLimit) {
    const auto timeouts = [](const Outcome& run) {
        return std::count_if(run.lines.begin(), run.lines.end(), [](const std::string& line) {
            return line.find("Timeout") != std::string::npos;
        });
    };
    const Outcome one = Simulate(RoutingLoop(), 1);
    const Outcome run = Simulate(RoutingLoop(), 16);
    ASSERT_EQ(run.lines.size(), 50U);
    EXPECT_EQ(run.end, TraceEnd::MaxHops);
    for (std::size_t i = 0; i < run.lines.size(); ++i) {
        if (run.lines[i].find("Timeout") == std::string::npos) {
            const int router = i == 0 ? 1 : ((i + 1) % 2 == 0 ? 2 : 3);
            EXPECT_NE(run.lines[i].find("r" + std::to_string(router)), std::string::npos)
                << run.lines[i];
        }
    }
    EXPECT_LE(timeouts(one), 8);
    EXPECT_LE(timeouts(run), 2 * 16) << "16 probes sent at once lose at most a window a wave";
    EXPECT_LT(run.took, 5100ms);
}

}  // namespace
