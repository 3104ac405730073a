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

namespace {

using namespace std::chrono_literals;
using Pinger::Clock;
using Pinger::HostAddress;
using Pinger::TraceEnd;
using Ms = std::chrono::milliseconds;
using Us = std::chrono::microseconds;
namespace IpStatus = Pinger::IpStatus;

// 198.18.K.2 as it lies in memory: router K+1, or the target at K = 4.
constexpr HostAddress Node(int k) {
    return static_cast<HostAddress>(0x020012c6U | (static_cast<std::uint32_t>(k) << 16));
}
constexpr HostAddress Target = Node(4);
constexpr std::uint16_t FirstSequence = 65000;  // the rounds' sequences wrap past 65535

struct Reply {
    std::uint32_t status;
    HostAddress from;
    Us after;
    Pinger::Icmp::Extensions extensions = {};
};

// What the path does with the probe of `ttl` in round `round` (from 1): by default router
// `ttl` answers after ttl x 20.25 ms, the target at TTL 5. None: nothing comes.
using Path = std::function<std::optional<Reply>(int round, int ttl)>;

std::optional<Reply> Plain(int, int ttl) {
    const Us after = Us{20250} * std::min(ttl, 5);
    return ttl <= 4 ? Reply{IpStatus::TtlExpiredTransit, Node(ttl - 1), after}
                    : Reply{IpStatus::Success, Target, after};
}

class RoundsNetwork final : public Pinger::TraceNetwork {
  public:
    RoundsNetwork(Path path, std::int32_t stride) : path_(std::move(path)), stride_(stride) {}

    Clock::time_point Now() override { return now_; }
    std::uint16_t FirstSequence() override { return ::FirstSequence; }

    Pinger::ProbeSent Send(std::int32_t ttl, std::uint16_t sequence) override {
        const int round = static_cast<std::uint16_t>(sequence - ::FirstSequence) / stride_ + 1;
        sends[ttl].push_back(Since());
        if (const auto reply = path_(round, ttl)) {
            answers_.push_back(
                {sequence, {reply->status, reply->from, reply->extensions}, now_ + reply->after});
        }
        return {IpStatus::Success, now_};
    }

    void LookUp(std::int32_t key, const Pinger::IpAddress& address) override {
        looked.push_back(address.Host());
        const std::string name = address.Host() == Target
                                     ? "target"
                                     : "r" + std::to_string(((address.Host() >> 16) & 0xff) + 1);
        names_.push_back({key, name, now_ + 5ms});
    }

    // An IP-to-AS service under any zone: 198.18.K.2 is in AS 64501 + K (the target, K = 4, in
    // 64511), held by "NET-<AS>, ZZ"; each record comes 5 ms after its query, or never.
    void LookUpText(std::int32_t key, const std::string& name) override {
        texts.push_back(name);
        if (textsSilent) {
            return;
        }
        std::string record;
        if (name.rfind("AS", 0) == 0) {
            const std::string asn = name.substr(2, name.find('.') - 2);
            record = asn + " | ZZ | lab | 2026-12-26 | NET-" + asn + ", ZZ";
        } else {
            const auto first = name.find('.');
            const int k = std::stoi(name.substr(first + 1, name.find('.', first + 1) - first - 1));
            const int asn = k == 4 ? 64511 : 64501 + k;
            record = std::to_string(asn) + " | 198.18." + std::to_string(k) +
                     ".0/24 | ZZ | lab | 2026-12-26";
        }
        names_.push_back({-key, record, now_ + 5ms});
    }

    Pinger::TraceNews Wait(Clock::time_point until) override {
        if (++waits > 200000) {
            ADD_FAILURE() << "the loop does not end";
            stopped_ = true;
        }
        auto next = until;
        for (const auto& answer : answers_) {
            next = std::min(next, answer.at);
        }
        for (const auto& name : names_) {
            next = std::min(next, name.at);
        }
        if (stopAt) {
            next = std::min(next, std::max(now_, Start() + *stopAt));
        }
        now_ = std::max(now_, next);
        Pinger::TraceNews news;
        std::erase_if(answers_, [&](const Pinger::ProbeAnswer& a) {
            return a.at <= now_ ? (news.answers.push_back(a), true) : false;
        });
        std::erase_if(names_, [&](const Pending& n) {
            if (n.at > now_) {
                return false;
            }
            // A TXT record is kept under its key negated.
            (n.key < 0 ? news.texts : news.names).push_back({n.key < 0 ? -n.key : n.key, n.name});
            return true;
        });
        news.readUpTo = now_;
        return news;
    }

    bool Stopped() override { return stopped_ || (stopAt && now_ >= Start() + *stopAt); }

    static Clock::time_point Start() { return Clock::time_point{} + 1h; }
    Ms Since() const { return std::chrono::duration_cast<Ms>(now_ - Start()); }

    std::optional<Ms> stopAt;
    std::map<std::int32_t, std::vector<Ms>> sends;  // by TTL, from the start
    std::vector<HostAddress> looked;
    std::vector<std::string> texts;  // the TXT names asked
    bool textsSilent = false;
    int waits = 0;

  private:
    struct Pending {
        std::int32_t key;
        std::string name;
        Clock::time_point at;
    };
    Path path_;
    std::int32_t stride_;
    Clock::time_point now_ = Start();
    std::vector<Pinger::ProbeAnswer> answers_;
    std::vector<Pending> names_;
    bool stopped_ = false;
};

struct Observed final : Pinger::RoundsObserver {
    explicit Observed(RoundsNetwork& network) : network_(network) {}
    void Sample(const Pinger::RoundSample& sample) override {
        EXPECT_FALSE(network_.Stopped());
        statistics.Add(sample);
        ++samples;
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
    RoundsNetwork& network_;
    Pinger::RoundStatistics statistics;
    int samples = 0;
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
};

Ran Rounds(const Path& path, int rounds, Ms interval, int inFlight = 16, Ms wait = 2500ms,
           std::optional<Ms> stopAt = std::nullopt, bool names = true) {
    Pinger::RoundsOptions options;
    options.rounds = rounds;
    options.interval = interval;
    options.trace.inFlight = inFlight;
    options.trace.wait = wait;
    options.trace.names = names;
    RoundsNetwork network(path, options.trace.maxHops);
    network.stopAt = stopAt;
    Observed observed(network);
    Ran run;
    run.summary = Pinger::RunRounds(Target, options, network, observed, 1000ms);
    run.hops = run.summary.statistics.Hops();
    run.sends = network.sends;
    run.looked = network.looked;
    run.took = network.Since();
    run.ended = observed.ended;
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
    const Path silent2 = [](int round, int ttl) {
        return ttl == 2 ? std::nullopt : Plain(round, ttl);
    };
    for (const Ms interval : {1000ms, 250ms}) {
        SCOPED_TRACE(interval.count());
        const Ran run = Rounds(silent2, 10, interval);
        EXPECT_EQ(run.summary.roundsEnded, 10);
        EXPECT_EQ(run.took, 9 * interval + 2520ms);  // round 10 sends TTL 2 at +20.25 ms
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
    const Path slowOnce = [](int round, int ttl) -> std::optional<Reply> {
        if (ttl == 1 && round == 1) {
            return Reply{IpStatus::TtlExpiredTransit, Node(0), 900ms};
        }
        return Plain(round, ttl);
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
    const Path stops = [](int round, int ttl) {
        return ttl >= 5 && round > 4 ? std::nullopt : Plain(round, ttl);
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
    const Path lostOnce = [](int round, int ttl) -> std::optional<Reply> {
        if (ttl == 5 && round == 1) {
            return std::nullopt;
        }
        return ttl >= 5 ? Reply{IpStatus::Success, Target, 101250us} : Plain(round, ttl);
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
    const Path path = [](int round, int ttl) -> std::optional<Reply> {
        if (ttl == 2 && round % 2 == 0) {
            return Reply{IpStatus::TtlExpiredTransit, Node(9), 40ms};
        }
        if (ttl == 3 && round == 3) {
            return Reply{IpStatus::DestHostUnreachable, Node(2), 30ms};
        }
        return Plain(round, ttl);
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

TEST(TraceRounds, StopEndsAtOnceAndUntilStoppedRunsOn) {
    const Path silent2 = [](int round, int ttl) {
        return ttl == 2 ? std::nullopt : Plain(round, ttl);
    };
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
        RoundsNetwork network(Plain, options.trace.maxHops);
        Observed observed(network);
        const auto none =
            Pinger::RunRounds(Pinger::IpAddress(), options, network, observed, 1000ms);
        EXPECT_EQ(none.roundsEnded, 0);
        EXPECT_TRUE(network.sends.empty());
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
    const Path balanced = [](int round, int ttl) -> std::optional<Reply> {
        if (ttl == 2 && round % 2 == 0) {
            return Reply{IpStatus::TtlExpiredTransit, Node(9), 40ms};
        }
        return Plain(round, ttl);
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
        RoundsNetwork network(balanced, options.trace.maxHops);
        network.textsSilent = c.silent;
        Observed observed(network);
        const auto summary = Pinger::RunRounds(Target, options, network, observed, 1000ms);
        const auto hops = summary.statistics.Hops();
        ASSERT_EQ(hops.size(), 5U);
        EXPECT_EQ(network.texts.size(), c.asked);
        // The last round starts at 3 s: a silent service holds nothing past the names' 1 s.
        EXPECT_LE(network.Since(), 4200ms);
        for (const auto& hop : hops) {
            for (const auto& responder : hop.responders) {
                const int k = static_cast<int>((responder.address.Host() >> 16) & 0xff);
                const std::uint32_t asn = k == 4 ? 64511U : 64501U + static_cast<std::uint32_t>(k);
                if (!c.known) {
                    EXPECT_EQ(responder.network, std::nullopt);
                    continue;
                }
                const std::string prefix = "198.18." + std::to_string(k) + ".0/24";
                const Pinger::HopNetwork want{asn, prefix, "NET-" + std::to_string(asn) + ", ZZ"};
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
    const Path labelled = [](int round, int ttl) -> std::optional<Reply> {
        auto reply = Plain(round, ttl);
        if (ttl == 2) {
            reply->extensions.labels = {{16000U + static_cast<std::uint32_t>(round), 0, true, 1}};
        }
        return reply;
    };
    const Ran run = Rounds(labelled, 3, 1000ms);
    ASSERT_EQ(run.hops.size(), 5U);
    ASSERT_EQ(run.hops[1].responders.size(), 1U);
    ASSERT_EQ(run.hops[1].responders[0].extensions.labels.size(), 1U);
    EXPECT_EQ(run.hops[1].responders[0].extensions.labels[0].label, 16003U);
    EXPECT_TRUE(run.hops[0].responders[0].extensions.Empty());
}

}  // namespace
