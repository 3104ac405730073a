// The statistics of rounds: the figures per hop, who answered, and what a loss means.

#include "probe/round_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "probe/ip_status.h"
#include "tests/support/ip_literals.h"

namespace {

using Pinger::HopOutcome;
using Pinger::HopStatistics;
using Pinger::HostAddress;
using Pinger::RoundSample;
using Pinger::RoundStatistics;
namespace IpStatus = Pinger::IpStatus;

using TestSupport::Node;

enum class Seen { Router, Target, Lost, Error, NotSent };

RoundSample Sample(std::int32_t round, std::int32_t hop, Seen seen, HostAddress from,
                   double ms = 10) {
    HopOutcome outcome;
    outcome.hop = hop;
    switch (seen) {
        case Seen::Router:
            outcome = {
                hop, static_cast<int>(ms), IpStatus::TtlExpiredTransit, from, from, {}, {}, {}, {}};
            break;
        case Seen::Target:
            outcome = {hop, static_cast<int>(ms), IpStatus::Success, from, from, {}, {}, {}, {}};
            break;
        case Seen::Lost:
            outcome = {hop, Pinger::ProbeTimedOut, IpStatus::ReqTimedOut, 0, 0, {}, {}, {}, {}};
            break;
        case Seen::Error:
            outcome = {
                hop, Pinger::ProbeFailed, IpStatus::DestHostUnreachable, Node(9), from, {}, {}, {},
                {}};
            break;
        case Seen::NotSent:
            outcome = {hop, Pinger::ProbeFailed, IpStatus::GeneralFailure, Node(9), 0, {}, {}, {},
                       {}};
            break;
    }
    const bool answered = seen != Seen::Lost && seen != Seen::NotSent;
    return {round, outcome, answered ? std::optional<double>(ms) : std::nullopt};
}

// A path of `routers` routers and its target at hop routers + 1; `seen` says what hop `hop`
// gave in round `round` (the router's or the target's answer unless it says otherwise).
struct Path {
    int routers = 4;
    int rounds = 20;
    std::function<std::optional<Seen>(int round, int hop)> seen{};
    std::function<HostAddress(int round, int hop)> from{};
};

std::vector<HopStatistics> Statistics(const Path& path) {
    RoundStatistics statistics;
    for (int round = 1; round <= path.rounds; ++round) {
        for (int hop = 1; hop <= path.routers + 1; ++hop) {
            const Seen normal = hop <= path.routers ? Seen::Router : Seen::Target;
            const Seen seen = path.seen ? path.seen(round, hop).value_or(normal) : normal;
            const HostAddress from = path.from ? path.from(round, hop) : Node(hop - 1);
            statistics.Add(Sample(round, hop, seen, from, 10.0 * hop));
        }
    }
    return statistics.Hops();
}

// Rounds 1, 4 and 7 of every ten: 30 %.
bool LostRound(int round) {
    return round % 10 == 1 || round % 10 == 4 || round % 10 == 7;
}

struct LossCase {
    std::string name;
    Path path;
    std::vector<double> loss;       // per hop
    std::vector<double> forwarded;  // per hop
    std::vector<int> limits;        // hops marked as limiting their answers
    std::vector<int> pathLoss;      // hops marked as where the path loses packets
};

std::vector<int> Marked(const std::vector<HopStatistics>& hops, bool HopStatistics::*mark) {
    std::vector<int> marked;
    for (const HopStatistics& hop : hops) {
        if (hop.*mark) {
            marked.push_back(hop.hop);
        }
    }
    return marked;
}

TEST(RoundStatistics, OwnLossForwardedLossAndTheirMarks) {
    const std::vector<LossCase> cases = {
        {"nothing lost", {}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {}, {}},
        // Ten rounds cannot tell 3 lost of 10 from a loss that carries on: no mark yet.
        {"ten rounds: router 3 drops 3 of its own answers",
         {4, 10,
          [](int round, int hop) -> std::optional<Seen> {
              return hop == 3 && LostRound(round) ? std::optional(Seen::Lost) : std::nullopt;
          }},
         {0, 0, 0.3, 0, 0},
         {0, 0, 0, 0, 0},
         {},
         {}},
        {"router 3 drops 30 % of its own answers",
         {4, 60,
          [](int round, int hop) -> std::optional<Seen> {
              return hop == 3 && LostRound(round) ? std::optional(Seen::Lost) : std::nullopt;
          }},
         {0, 0, 0.3, 0, 0},
         {0, 0, 0, 0, 0},
         {3},
         {}},
        {"30 % lost from router 3 on",
         {4, 60,
          [](int round, int hop) -> std::optional<Seen> {
              return hop >= 3 && LostRound(round) ? std::optional(Seen::Lost) : std::nullopt;
          }},
         {0, 0, 0.3, 0.3, 0.3},
         {0, 0, 0.3, 0.3, 0.3},
         {},
         {3}},
        // Router 3 drops 30 %, router 4 a little more of its own answers, the target loses
        // slightly less: over 200 rounds that is noise about one path loss, not a router that
        // limits its answers.
        {"path loss from router 3 with noise",
         {4, 200,
          [](int round, int hop) -> std::optional<Seen> {
              const bool lost = (hop == 3 && LostRound(round)) ||
                                (hop == 4 && (LostRound(round) || round % 50 == 2)) ||
                                (hop == 5 && LostRound(round) && round % 50 != 1);
              return hop >= 3 && lost ? std::optional(Seen::Lost) : std::nullopt;
          }},
         {0, 0, 0.3, 0.32, 0.28},
         {0, 0, 0.28, 0.28, 0.28},
         {},
         {3}},
        {"router 2 silent",
         {4, 10,
          [](int, int hop) -> std::optional<Seen> {
              return hop == 2 ? std::optional(Seen::Lost) : std::nullopt;
          }},
         {0, 1, 0, 0, 0},
         {0, 0, 0, 0, 0},
         {2},
         {}},
        {"the target stops answering after round 10",
         {4, 20,
          [](int round, int hop) -> std::optional<Seen> {
              return hop == 5 && round > 10 ? std::optional(Seen::Lost) : std::nullopt;
          }},
         {0, 0, 0, 0, 0.5},
         {0, 0, 0, 0, 0.5},
         {},
         {5}},
        {"one target answer lost in ten is no path loss yet",
         {4, 10,
          [](int round, int hop) -> std::optional<Seen> {
              return hop == 5 && round == 7 ? std::optional(Seen::Lost) : std::nullopt;
          }},
         {0, 0, 0, 0, 0.1},
         {0, 0, 0, 0, 0.1},
         {},
         {}},
        // A router that limits its answers behind a path that loses packets: its own loss is
        // clearly above what it forwards.
        {"20 % lost from router 2 on, router 3 answers half",
         {4, 100,
          [](int round, int hop) -> std::optional<Seen> {
              const bool lost = (hop >= 2 && round % 5 == 0) || (hop == 3 && round % 2 == 0);
              return lost ? std::optional(Seen::Lost) : std::nullopt;
          }},
         {0, 0.2, 0.6, 0.2, 0.2},
         {0, 0.2, 0.2, 0.2, 0.2},
         {3},
         {2}},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<HopStatistics> hops = Statistics(c.path);
        ASSERT_EQ(hops.size(), c.loss.size());
        for (std::size_t i = 0; i < hops.size(); ++i) {
            SCOPED_TRACE("hop " + std::to_string(i + 1));
            EXPECT_EQ(hops[i].hop, static_cast<int>(i + 1));
            EXPECT_EQ(hops[i].sent, c.path.rounds);
            EXPECT_NEAR(hops[i].loss, c.loss[i], 1e-9);
            EXPECT_NEAR(hops[i].forwardedLoss, c.forwarded[i], 1e-9);
        }
        EXPECT_EQ(Marked(hops, &HopStatistics::limitsAnswers), c.limits);
        EXPECT_EQ(Marked(hops, &HopStatistics::pathLossFromHere), c.pathLoss);
    }
}

TEST(RoundStatistics, WilsonIntervalOfALoss) {
    struct Case {
        int lost, sent;
        double low, high;
    };
    for (const Case& c :
         {Case{3, 10, 0.1078, 0.6032}, Case{0, 10, 0, 0.2775}, Case{10, 10, 0.7225, 1},
          Case{30, 100, 0.2189, 0.3958}, Case{0, 0, 0, 1}, Case{1, 1, 0.2065, 1}}) {
        SCOPED_TRACE(std::to_string(c.lost) + " of " + std::to_string(c.sent));
        const Pinger::Interval interval = Pinger::WilsonInterval(c.lost, c.sent);
        EXPECT_NEAR(interval.low, c.low, 1e-4);
        EXPECT_NEAR(interval.high, c.high, 1e-4);
    }
    // A hop's figures carry it: 3 lost of 10 is 11-60 %.
    const auto hops = Statistics({4, 10, [](int round, int hop) -> std::optional<Seen> {
                                      return hop == 2 && LostRound(round)
                                                 ? std::optional(Seen::Lost)
                                                 : std::nullopt;
                                  }});
    EXPECT_EQ(std::lround(hops[1].lossInterval.low * 100), 11);
    EXPECT_EQ(std::lround(hops[1].lossInterval.high * 100), 60);
    EXPECT_EQ(hops[1].forwardedInterval, Pinger::WilsonInterval(0, 10));
}

TEST(RoundStatistics, RoundTripFiguresInRoundOrderWhateverOrderTheyCome) {
    // Round 2 lost; 10, 30, 20 ms in rounds 1, 3, 4, handed over in two orders.
    for (const std::vector<int>& order :
         {std::vector<int>{1, 2, 3, 4}, {4, 1, 3, 2}, {3, 4, 2, 1}}) {
        RoundStatistics statistics;
        const std::vector<double> ms = {10, 0, 30, 20};
        for (const int round : order) {
            statistics.Add(Sample(round, 1, round == 2 ? Seen::Lost : Seen::Target, Node(0),
                                  ms[static_cast<std::size_t>(round - 1)]));
        }
        const HopStatistics hop = statistics.Hops().at(0);
        EXPECT_EQ(hop.sent, 4);
        EXPECT_EQ(hop.received, 3);
        EXPECT_DOUBLE_EQ(hop.loss, 0.25);
        EXPECT_EQ(hop.last, 20);  // the latest round's, not the latest to arrive
        EXPECT_EQ(hop.best, 10);
        EXPECT_EQ(hop.worst, 30);
        EXPECT_DOUBLE_EQ(*hop.mean, 20);
        EXPECT_NEAR(*hop.deviation, 10, 1e-9);
        EXPECT_NEAR(*hop.jitter, 15, 1e-9);  // |30 - 10| and |20 - 30|
        EXPECT_EQ(hop.rounds.size(), 4U);
    }
    // One answer: no spread, no jitter; none: no figures at all.
    RoundStatistics one;
    one.Add(Sample(1, 1, Seen::Router, Node(0), 7.25));
    one.Add(Sample(1, 2, Seen::Lost, 0));
    const auto hops = one.Hops();
    EXPECT_EQ(hops[0].deviation, 0);
    EXPECT_FALSE(hops[0].jitter);
    EXPECT_EQ(hops[0].mean, 7.25);
    EXPECT_FALSE(hops[1].best || hops[1].mean || hops[1].worst || hops[1].last);
}

TEST(RoundStatistics, EveryResponderWithItsShare) {
    // Hop 2 load-balanced: router 1 in two rounds of three, another router in the third;
    // the names come once asked.
    const auto hops = Statistics({4, 9, nullptr, [](int round, int hop) {
                                      return hop == 2 && round % 3 == 0 ? Node(7) : Node(hop - 1);
                                  }});
    ASSERT_EQ(hops[1].responders.size(), 2U);
    EXPECT_EQ(hops[1].responders[0].address, Pinger::IpAddress(Node(1)));
    EXPECT_EQ(hops[1].responders[0].answers, 6);
    EXPECT_NEAR(hops[1].responders[0].share, 2.0 / 3, 1e-9);
    EXPECT_EQ(hops[1].responders[1].address, Pinger::IpAddress(Node(7)));
    EXPECT_NEAR(hops[1].responders[1].share, 1.0 / 3, 1e-9);
    EXPECT_EQ(hops[1].loss, 0);
    EXPECT_EQ(hops[0].responders.size(), 1U);

    // Most answers first, whoever answered first.
    RoundStatistics statistics;
    statistics.Add(Sample(1, 1, Seen::Router, Node(7)));
    statistics.Add(Sample(2, 1, Seen::Router, Node(1)));
    statistics.Add(Sample(3, 1, Seen::Router, Node(1)));
    statistics.Named(Node(1), "r2.lab");
    const auto swapped = statistics.Hops();
    EXPECT_EQ(swapped[0].responders[0].address, Pinger::IpAddress(Node(1)));
    EXPECT_EQ(swapped[0].responders[0].name, "r2.lab");
    EXPECT_EQ(swapped[0].responders[1].name, "");
}

TEST(RoundStatistics, TheTargetsNearestAnswerIsTheLastRow) {
    // Round 2 lost its probe to the target at hop 2; its probe at hop 3 reached the target.
    RoundStatistics statistics;
    for (int round = 1; round <= 3; ++round) {
        statistics.Add(Sample(round, 1, Seen::Router, Node(0)));
        statistics.Add(Sample(round, 2, round == 2 ? Seen::Lost : Seen::Target, Node(1)));
    }
    statistics.Add(Sample(2, 3, Seen::Target, Node(1)));
    const auto hops = statistics.Hops();
    ASSERT_EQ(hops.size(), 2U);
    EXPECT_NEAR(hops[1].loss, 1.0 / 3, 1e-9);
    EXPECT_NEAR(hops[1].forwardedLoss, 1.0 / 3, 1e-9);
    // Without a reply from the target, every hop that had a sample.
    RoundStatistics unreached;
    unreached.Add(Sample(1, 1, Seen::Router, Node(0)));
    unreached.Add(Sample(1, 2, Seen::Lost, 0));
    EXPECT_EQ(unreached.Hops().size(), 2U);
}

TEST(RoundStatistics, ErrorsAnswerAndLocalFailuresAreNotSent) {
    RoundStatistics statistics;
    statistics.Add(Sample(1, 1, Seen::Error, Node(0), 3));
    statistics.Add(Sample(2, 1, Seen::NotSent, 0));
    statistics.Add(Sample(3, 1, Seen::Lost, 0));
    const HopStatistics hop = statistics.Hops().at(0);
    EXPECT_EQ(hop.sent, 2);
    EXPECT_EQ(hop.received, 1);
    EXPECT_EQ(hop.best, 3);
    ASSERT_EQ(hop.responders.size(), 1U);
    EXPECT_EQ(hop.responders[0].address, Pinger::IpAddress(Node(0)));  // who said so
    ASSERT_EQ(hop.rounds.size(), 3U);
    EXPECT_EQ(hop.rounds[0].kind, Pinger::SampleKind::Error);
    EXPECT_EQ(hop.rounds[1].kind, Pinger::SampleKind::NotSent);
    EXPECT_EQ(hop.rounds[2].kind, Pinger::SampleKind::Timeout);
    EXPECT_FALSE(hop.rounds[2].milliseconds);
}

}  // namespace
