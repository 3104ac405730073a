// Rounds on a scripted network and clock: each round probes every hop up to the target once,
// rounds keep their pace whatever a round waits for, and the statistics follow the answers.

#include "probe/trace_rounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "probe/ip_status.h"
#include "tests/support/scripted_network.h"

namespace {

using namespace std::chrono_literals;
using Pinger::HostAddress;
using Pinger::TraceEnd;
using TestSupport::Ms;
using TestSupport::Node;
using TestSupport::Reply;
using TestSupport::RoundAnswers;
using TestSupport::ScriptedNetwork;
using TestSupport::Target;
using TestSupport::Us;
namespace IpStatus = Pinger::IpStatus;
using Answer = std::optional<std::vector<Reply>>;

// The path of the rounds' tests: router `ttl` answers after ttl x 20.25 ms, the target at TTL 5.
constexpr Us Step{20250};
// A round's probe that gets the path's own answer, or nothing at all.
const Answer AsThePath = std::nullopt;
const std::vector<Reply> Nothing;
// Every probe as the path answers.
const RoundAnswers Plain;

struct Observed final : Pinger::RoundsObserver {
    explicit Observed(ScriptedNetwork& network) : network_(network) {}
    void Sample(const Pinger::RoundSample& sample) override {
        EXPECT_FALSE(network_.Stopped());
        statistics.Add(sample);
        ++samples;
        seen.push_back(sample);
    }
    void Named(const Pinger::IpAddress& address, const std::string& name) override {
        statistics.Named(address, name);
    }
    void Networked(const Pinger::IpAddress& address, const Pinger::HopNetwork& network) override {
        statistics.Networked(address, network);
    }
    void RoundStarted(std::int32_t round) override { started.push_back(round); }
    void RoundEnded(std::int32_t round, TraceEnd end) override {
        ended.push_back(round);
        ends.push_back(end);
    }
    ScriptedNetwork& network_;
    Pinger::RoundStatistics statistics;
    int samples = 0;
    std::vector<Pinger::RoundSample> seen;
    std::vector<std::int32_t> started, ended;
    std::vector<TraceEnd> ends;
};

struct Ran {
    Pinger::RoundsSummary summary;
    std::vector<Pinger::HopStatistics> hops;
    std::map<std::int32_t, std::vector<Ms>> sends;
    std::vector<HostAddress> looked;
    Ms took{0};
    std::vector<std::int32_t> ended;
    std::vector<Pinger::RoundSample> samples;  // as whoever follows the rounds saw them
};

Ran Rounds(const RoundAnswers& path, int rounds, Ms interval, int inFlight = 16, Ms wait = 2500ms,
           std::optional<Ms> stopAt = std::nullopt, bool names = true,
           const std::map<HostAddress, std::optional<Ms>>& nameDelays = {},
           const std::function<void(TestSupport::Script&)>& adjust = {}) {
    Pinger::RoundsOptions options;
    options.rounds = rounds;
    options.interval = interval;
    options.trace.inFlight = inFlight;
    options.trace.wait = wait;
    options.trace.names = names;
    TestSupport::Script script;
    script.step = Step;
    script.byRound = path;
    script.roundProbes = options.trace.maxHops;
    script.stopAt = stopAt;
    script.names = nameDelays;
    if (adjust) {
        adjust(script);
    }
    ScriptedNetwork network(script, wait);
    Observed observed(network);
    Ran run;
    run.summary = Pinger::RunRounds(Target, options, network, observed, TestSupport::Patience);
    run.hops = run.summary.statistics.Hops();
    for (const auto& [ttl, sent] : network.sentAt) {
        for (const auto at : sent) {
            run.sends[ttl].push_back(std::chrono::duration_cast<Ms>(at - ScriptedNetwork::Start()));
        }
    }
    run.looked = network.looked;
    run.took = network.Since();
    run.ended = observed.ended;
    run.samples = observed.seen;
    // Whoever follows the rounds sees what the summary holds.
    const auto followed = observed.statistics.Hops();
    EXPECT_EQ(followed.size(), run.hops.size());
    for (std::size_t i = 0; i < std::min(followed.size(), run.hops.size()); ++i) {
        EXPECT_EQ(followed[i].received, run.hops[i].received);
        EXPECT_EQ(followed[i].responders.size(), run.hops[i].responders.size());
    }
    return run;
}

TEST(TraceRounds, EachRoundProbesEveryHopOnceIntervalApart) {
    for (const int inFlight : {16, 1}) {
        SCOPED_TRACE(inFlight);
        const Ran run = Rounds(Plain, 10, 1000ms, inFlight);
        EXPECT_EQ(run.summary.roundsEnded, 10);
        EXPECT_EQ(run.summary.end, TraceEnd::Reached);
        ASSERT_EQ(run.hops.size(), 5U);
        for (const auto& hop : run.hops) {
            SCOPED_TRACE(hop.hop);
            EXPECT_EQ(hop.sent, 10);
            EXPECT_EQ(hop.received, 10);
            // The round trip to the microsecond, not the line's whole milliseconds.
            EXPECT_NEAR(*hop.mean, 20.25 * hop.hop, 1e-6);
            EXPECT_NEAR(*hop.deviation, 0, 1e-6);
        }
        // Past the target only before the first round found it; its own name for its row.
        for (const auto& [ttl, at] : run.sends) {
            EXPECT_EQ(at.size(), ttl <= 5 ? 10U : 1U) << ttl;
        }
        EXPECT_EQ(run.sends.rbegin()->first > 5, inFlight > 1);
        EXPECT_EQ(run.hops[4].responders.at(0).name, "target");
        EXPECT_EQ(run.hops[1].responders.at(0).name, "r2");
        // Round k starts (k - 1) s after the first; the last ends one round trip later.
        const std::vector<Ms>& first = run.sends.at(1);
        ASSERT_EQ(first.size(), 10U);
        for (std::size_t k = 0; k < first.size(); ++k) {
            EXPECT_EQ(first[k], Ms{1000 * static_cast<int>(k)});
        }
        EXPECT_GE(run.took, 9000ms + 101ms);
        EXPECT_LE(run.took, 9000ms + 310ms);
        // One lookup per responder, the target's once.
        EXPECT_EQ(run.looked.size(), 5U);
    }
}

TEST(TraceRounds, RoundsKeepTheirPaceBehindASilentRouterAndNoRouterIsProbedFaster) {
    // Router 2 never answers: each round waits 2.5 s for it, yet the rounds start on time and
    // overlap, and no TTL is probed twice within an interval.
    const RoundAnswers silent2 = [](int, int ttl) { return ttl == 2 ? Nothing : AsThePath; };
    for (const Ms interval : {1000ms, 250ms}) {
        SCOPED_TRACE(interval.count());
        const Ran run = Rounds(silent2, 10, interval);
        EXPECT_EQ(run.summary.roundsEnded, 10);
        // Round 10 sends TTL 2 one spread (1 ms) after TTL 1, and waits for it.
        EXPECT_EQ(run.took, 9 * interval + 2501ms);
        ASSERT_EQ(run.hops.size(), 5U);
        EXPECT_EQ(run.hops[1].loss, 1);
        EXPECT_TRUE(run.hops[1].limitsAnswers);
        EXPECT_EQ(run.hops[4].loss, 0);
        for (const auto& [ttl, at] : run.sends) {
            SCOPED_TRACE(ttl);
            EXPECT_EQ(at.size(), ttl <= 5 ? 10U : 1U);
            for (std::size_t k = 1; k < at.size(); ++k) {
                EXPECT_GE(at[k] - at[k - 1], interval);
            }
        }
    }
}

TEST(TraceRounds, ARoundHeldUpDoesNotBringTwoProbesToOneRouterWithinAnInterval) {
    // Router 1 answers round 1 after 900 ms and round 2 at once: round 2 would probe routers
    // 2 to 4 about 100 ms after round 1 did, were it not held to the interval.
    const RoundAnswers slowOnce = [](int round, int ttl) -> Answer {
        if (ttl == 1 && round == 1) {
            return std::vector<Reply>{{IpStatus::TtlExpiredTransit, Node(0), 900ms}};
        }
        return AsThePath;
    };
    const Ran run = Rounds(slowOnce, 3, 1000ms);
    EXPECT_EQ(run.summary.roundsEnded, 3);
    for (const auto& [ttl, at] : run.sends) {
        SCOPED_TRACE(ttl);
        for (std::size_t k = 1; k < at.size(); ++k) {
            EXPECT_GE(at[k] - at[k - 1], 1000ms);
        }
    }
    EXPECT_EQ(run.hops.at(4).received, 3);
}

TEST(TraceRounds, IntervalIsNeverBelowATenthOfASecond) {
    for (const Ms asked : {0ms, 50ms, 100ms}) {
        SCOPED_TRACE(asked.count());
        const Ran run = Rounds(Plain, 5, asked);
        const std::vector<Ms>& first = run.sends.at(1);
        ASSERT_EQ(first.size(), 5U);
        for (std::size_t k = 1; k < first.size(); ++k) {
            EXPECT_EQ(first[k] - first[k - 1], 100ms);
        }
    }
}

TEST(TraceRounds, TargetThatStopsAnsweringShowsAsItsOwnLoss) {
    const RoundAnswers stops = [](int round, int ttl) {
        return ttl >= 5 && round > 4 ? Nothing : AsThePath;
    };
    const Ran run = Rounds(stops, 10, 1000ms);
    // No rows beyond the target once a round found it; the last round did not reach it.
    ASSERT_EQ(run.hops.size(), 5U);
    EXPECT_EQ(run.hops[4].sent, 10);
    EXPECT_DOUBLE_EQ(run.hops[4].loss, 0.6);
    EXPECT_TRUE(run.hops[4].pathLossFromHere);
    EXPECT_EQ(run.hops[3].forwardedLoss, 0);
    EXPECT_EQ(run.summary.end, TraceEnd::MaxHops);
    EXPECT_EQ(run.sends.at(5).size(), 10U);
    EXPECT_EQ(run.sends.at(6).size(), 1U);
}

TEST(TraceRounds, ALostProbeToTheTargetAddsNoHopBeyondIt) {
    // Round 1's probe to the target is lost; its probe one hop farther reaches the target.
    const RoundAnswers lostOnce = [](int round, int ttl) -> Answer {
        if (ttl == 5 && round == 1) {
            return Nothing;
        }
        if (ttl >= 5) {
            return std::vector<Reply>{{IpStatus::Success, Target, 101250us}};
        }
        return AsThePath;
    };
    const Ran run = Rounds(lostOnce, 10, 1000ms);
    ASSERT_EQ(run.hops.size(), 5U);
    EXPECT_EQ(run.hops[4].sent, 10);
    EXPECT_EQ(run.hops[4].received, 9);
    EXPECT_LE(run.sends.at(6).size(), 2U);  // rounds 3 on know the target's distance
    EXPECT_EQ(run.summary.end, TraceEnd::Reached);
}

TEST(TraceRounds, ChangingResponderAndErrorLine) {
    // Hop 2 is balanced between two routers; in round 3 router 3 says the host is unreachable.
    const RoundAnswers path = [](int round, int ttl) -> Answer {
        if (ttl == 2 && round % 2 == 0) {
            return std::vector<Reply>{
                {IpStatus::TtlExpiredTransit, TestSupport::RouterNode(10), 40ms}};
        }
        if (ttl == 3 && round == 3) {
            return std::vector<Reply>{{IpStatus::DestHostUnreachable, Node(2), 30ms}};
        }
        return AsThePath;
    };
    const Ran run = Rounds(path, 4, 1000ms);
    ASSERT_EQ(run.hops.size(), 5U);
    ASSERT_EQ(run.hops[1].responders.size(), 2U);
    EXPECT_DOUBLE_EQ(run.hops[1].responders[0].share, 0.5);
    EXPECT_EQ(run.hops[1].responders[1].name, "r10");
    // Round 3 ended at hop 3: hops 4 and 5 were not probed in it.
    EXPECT_EQ(run.hops[3].sent, 3);
    EXPECT_EQ(run.hops[4].sent, 3);
    EXPECT_EQ(run.hops[2].received, 4);
    EXPECT_EQ(run.summary.end, TraceEnd::Reached);  // the last round's
    // Each responder's name is asked once.
    std::vector<HostAddress> looked = run.looked;
    std::sort(looked.begin(), looked.end());
    EXPECT_EQ(std::adjacent_find(looked.begin(), looked.end()), looked.end());
    EXPECT_EQ(looked.size(), 6U);
}

TEST(TraceRounds, ANameThatNeverComesIsGivenUpAfterTheResolversTime) {
    // The rounds end once every name is known or given up, the patience after it was asked:
    // at the start for the target's, once its line came for a router's (the one round itself
    // ends at 101 ms).
    struct Case {
        HostAddress silent;
        std::size_t row;
        Ms earliest, latest;
    };
    for (const Case& c : {Case{Node(1), 1, 1040ms, 1101ms}, Case{Target, 4, 1000ms, 1000ms}}) {
        SCOPED_TRACE(c.row);
        const Ran run =
            Rounds(Plain, 1, 1000ms, 16, 2500ms, std::nullopt, true, {{c.silent, std::nullopt}});
        EXPECT_EQ(run.summary.roundsEnded, 1);
        EXPECT_GE(run.took, c.earliest);
        EXPECT_LE(run.took, c.latest);
        ASSERT_EQ(run.hops.size(), 5U);
        for (std::size_t row = 0; row < run.hops.size(); ++row) {
            EXPECT_EQ(run.hops[row].responders.at(0).name.empty(), row == c.row) << row;
        }
    }
}

TEST(TraceRounds, ANameAskedBeforeTheProcessWasStoppedIsWaitedForAfterIt) {
    // The process is stopped while names are asked: their lookups did not run either, so what
    // is left of the resolver's time counts from the resume, and the names that come then show.
    struct Case {
        HostAddress slow;
        std::size_t row;
        Ms frozenAt, frozenFor;
        int rounds;
    };
    for (const Case& c : {Case{Node(0), 0, 50ms, 3000ms, 1}, Case{Node(2), 2, 90ms, 10000ms, 3},
                          Case{Target, 4, 30ms, 3000ms, 2}}) {
        SCOPED_TRACE(c.row);
        const auto frozen = [&](TestSupport::Script& script) {
            script.frozenAt = c.frozenAt;
            script.frozenFor = c.frozenFor;
        };
        const Ran run = Rounds(Plain, c.rounds, 1000ms, 16, 2500ms, std::nullopt, true,
                               {{c.slow, 500ms}}, frozen);
        EXPECT_EQ(run.summary.roundsEnded, c.rounds);
        ASSERT_EQ(run.hops.size(), 5U);
        for (std::size_t row = 0; row < run.hops.size(); ++row) {
            EXPECT_FALSE(run.hops[row].responders.at(0).name.empty()) << row;
        }
        EXPECT_EQ(run.hops[c.row].responders.at(0).name, TestSupport::NameOf(c.slow));
    }
}

TEST(TraceRounds, ALocalSendFailureKeepsItsCause) {
    // A route here refuses a probe: its hop's line says why, whichever round and hop.
    struct Case {
        std::int32_t ttl;
        std::uint32_t status;
        Pinger::Cause cause;
    };
    for (const Case& c : {Case{1, IpStatus::DestNetUnreachable, Pinger::Cause::BlackholeRoute},
                          Case{3, IpStatus::DestHostUnreachable, Pinger::Cause::NoRoute},
                          Case{2, IpStatus::DestProhibited, Pinger::Cause::Forbidden},
                          Case{4, IpStatus::GeneralFailure, Pinger::Cause::SendRefused}}) {
        SCOPED_TRACE(c.ttl);
        const auto fails = [&](TestSupport::Script& script) {
            script.sendFails[c.ttl] = c.status;
            script.sendCauses[c.ttl] = c.cause;
        };
        const Ran run = Rounds(Plain, 2, 1000ms, 16, 2500ms, std::nullopt, false, {}, fails);
        int failed = 0;
        for (const Pinger::RoundSample& sample : run.samples) {
            if (sample.outcome.hop == c.ttl) {
                ++failed;
                EXPECT_EQ(sample.outcome.result, Pinger::ProbeFailed);
                EXPECT_EQ(sample.outcome.cause, c.cause);
            }
        }
        EXPECT_EQ(failed, 2);
    }
}

TEST(TraceRounds, AnAnswerInTimeBehindAFloodReadInPiecesIsReceived) {
    // Router 2 answers round 1 just in time, behind a flood of messages for no probe, while the
    // process is stopped: the first read after it takes only part of the flood, and the
    // probe's deadline, past what that read vouches for, is not judged on it.
    const RoundAnswers late2 = [](int round, int ttl) -> Answer {
        if (ttl == 2 && round == 1) {
            return std::vector<Reply>{{IpStatus::TtlExpiredTransit, Node(1), 2450ms}};
        }
        return AsThePath;
    };
    const auto flood = [](TestSupport::Script& script) {
        script.flood = 300;
        script.floodAt = 2400ms;
        script.frozenAt = 2300ms;
        script.frozenFor = 700ms;
    };
    for (const int inFlight : {16, 1}) {
        SCOPED_TRACE(inFlight);
        const Ran run = Rounds(late2, 2, 1000ms, inFlight, 2500ms, std::nullopt, true, {}, flood);
        ASSERT_EQ(run.hops.size(), 5U);
        EXPECT_EQ(run.hops[1].sent, 2);
        EXPECT_EQ(run.hops[1].received, 2);
        EXPECT_EQ(run.hops[4].received, 2);
    }
}

TEST(TraceRounds, StopEndsAtOnceAndUntilStoppedRunsOn) {
    const RoundAnswers silent2 = [](int, int ttl) { return ttl == 2 ? Nothing : AsThePath; };
    // Rounds until stopped: the stop at 3.5 s ends them at once, rounds still out included.
    const Ran run = Rounds(silent2, 0, 1000ms, 16, 2500ms, 3500ms);
    EXPECT_EQ(run.summary.end, TraceEnd::Stopped);
    EXPECT_EQ(run.took, 3500ms);
    EXPECT_EQ(run.sends.at(1).size(), 4U);
    EXPECT_EQ(run.ended, (std::vector<std::int32_t>{1}));
    // Without an address nothing is probed and nothing waited for.
    {
        Pinger::RoundsOptions options;
        options.rounds = 0;
        ScriptedNetwork network({}, options.trace.wait);
        Observed observed(network);
        const auto none = Pinger::RunRounds(Pinger::IpAddress(), options, network, observed,
                                            TestSupport::Patience);
        EXPECT_EQ(none.roundsEnded, 0);
        EXPECT_TRUE(network.sent.empty());
        EXPECT_EQ(network.Since(), 0ms);
    }
    // Without names no lookup at all, the target's included.
    const Ran numeric = Rounds(Plain, 2, 1000ms, 16, 2500ms, std::nullopt, false);
    EXPECT_TRUE(numeric.looked.empty());
    EXPECT_EQ(numeric.hops.at(0).responders.at(0).name, "");
}

// Each responder's network, asked once for all rounds beside its name, as the single trace asks
// it: never of the public service for the lab's benchmark addresses, never with -n, and never
// holding the rounds past the resolver's own time.
TEST(TraceRounds, EachRespondersNetworkIsAskedOnceForAllRounds) {
    const RoundAnswers balanced = [](int round, int ttl) -> Answer {
        if (ttl == 2 && round % 2 == 0) {
            return std::vector<Reply>{{IpStatus::TtlExpiredTransit, Node(9), 40ms}};
        }
        return AsThePath;
    };
    const struct {
        const char* what;
        std::string zone;
        bool names;
        bool silent;
        int rounds;
        std::size_t asked;  // TXT queries
        bool known;
    } cases[] = {
        {"own zone", "as.test", true, false, 4, 12, true},  // 6 responders, origin then holder
        // The target's network is the last thing asked: the rounds wait for it.
        {"one round", "as.test", true, false, 1, 10, true},
        {"public zone, benchmark addresses", "", true, false, 4, 0, false},
        {"numeric", "as.test", false, false, 4, 0, false},
        {"silent service", "as.test", true, true, 4, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pinger::RoundsOptions options;
        options.rounds = c.rounds;
        options.trace.names = c.names;
        options.trace.networks = true;
        options.trace.networkZone = c.zone;
        TestSupport::Script script;
        script.step = Step;
        script.byRound = balanced;
        script.roundProbes = options.trace.maxHops;
        script.textsSilent = c.silent;
        ScriptedNetwork network(script, options.trace.wait);
        Observed observed(network);
        const auto summary =
            Pinger::RunRounds(Target, options, network, observed, TestSupport::Patience);
        const auto hops = summary.statistics.Hops();
        ASSERT_EQ(hops.size(), 5U);
        EXPECT_EQ(network.texts.size(), c.asked);
        // The last round starts at 3 s: a silent service holds nothing past the names' 1 s.
        EXPECT_LE(network.Since(), 4200ms);
        for (const auto& hop : hops) {
            for (const auto& responder : hop.responders) {
                const int k = static_cast<int>((responder.address.Host() >> 16) & 0xff);
                const auto asn = static_cast<std::uint32_t>(k == 4 ? 64511 : 64501 + k);
                if (!c.known) {
                    EXPECT_EQ(responder.network, std::nullopt);
                    continue;
                }
                const Pinger::HopNetwork want{asn, "198.18." + std::to_string(k) + ".0/24",
                                              "NET-" + std::to_string(asn) + ", ZZ"};
                EXPECT_EQ(responder.network, want) << hop.hop;
            }
        }
        if (c.known) {
            EXPECT_EQ(network.texts.front(), "2.0.18.198.origin.as.test");
            EXPECT_NE(std::find(network.texts.begin(), network.texts.end(), "AS64511.as.test"),
                      network.texts.end());
            // Whoever follows the rounds heard them too.
            EXPECT_EQ(observed.statistics.Hops().at(1).responders.back().network,
                      hops[1].responders.back().network);
        }
    }
}

TEST(TraceRounds, ARespondersWordsAreThoseOfItsLatestRound) {
    // Router 2 answers each round with the label its round carries: 16001, 16002, 16003.
    const RoundAnswers labelled = [](int round, int ttl) -> Answer {
        if (ttl != 2) {
            return AsThePath;
        }
        Reply reply{IpStatus::TtlExpiredTransit, Node(1), 2 * Step};
        reply.extensions.labels = {{16000U + static_cast<std::uint32_t>(round), 0, true, 1}};
        return std::vector<Reply>{reply};
    };
    const Ran run = Rounds(labelled, 3, 1000ms);
    ASSERT_EQ(run.hops.size(), 5U);
    ASSERT_EQ(run.hops[1].responders.size(), 1U);
    ASSERT_EQ(run.hops[1].responders[0].extensions.labels.size(), 1U);
    EXPECT_EQ(run.hops[1].responders[0].extensions.labels[0].label, 16003U);
    EXPECT_TRUE(run.hops[0].responders[0].extensions.Empty());
}

// Whether the path loses the probe of `ttl` in `round`: about 30 %, fixed by a hash.
bool LostAt(int round, int ttl) {
    std::uint32_t h =
        static_cast<std::uint32_t>(round) * 2654435761U ^ static_cast<std::uint32_t>(ttl) * 40503U;
    h ^= h >> 13;
    h *= 0x5bd1e995U;
    h ^= h >> 15;
    return h % 100 < 30;
}

TEST(TraceRounds, EachRoundKeepsItsOwnOutcomesWhileRoundsOverlap) {
    // Router 4 and the target lose about 30 % of their probes, each round its own: ten rounds
    // are out at once while a lost probe waits, and every round's record at each hop is what
    // the path did with that round's probe, on a path of loopback speed and on a slower one.
    constexpr int Count = 300;
    for (const Us step : {50us, 5000us}) {
        SCOPED_TRACE(step.count());
        const RoundAnswers lossy = [step](int round, int ttl) -> Answer {
            if (ttl >= 4 && LostAt(round, std::min(ttl, 5))) {
                return Nothing;
            }
            const Us after = step * std::min(ttl, 5);
            return std::vector<Reply>{ttl <= 4
                                          ? Reply{IpStatus::TtlExpiredTransit, Node(ttl - 1), after}
                                          : Reply{IpStatus::Success, Target, after}};
        };
        const Ran run = Rounds(lossy, Count, 100ms, 16, 1000ms);
        ASSERT_EQ(run.hops.size(), 5U);
        for (const int ttl : {4, 5}) {
            SCOPED_TRACE(ttl);
            const auto& hop = run.hops[static_cast<std::size_t>(ttl - 1)];
            ASSERT_EQ(hop.rounds.size(), static_cast<std::size_t>(Count));
            int lost = 0;
            for (const auto& record : hop.rounds) {
                lost += LostAt(record.round, ttl);
                EXPECT_EQ(record.kind == Pinger::SampleKind::Timeout, LostAt(record.round, ttl))
                    << record.round;
            }
            EXPECT_EQ(hop.sent - hop.received, lost);
        }
        EXPECT_EQ(run.hops[2].received, Count);
    }
}

}  // namespace
