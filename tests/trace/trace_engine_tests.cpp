// What only direct calls of the trace engine show: how far ahead probes go, the spreading of
// sends, duplicates, other traces' sequences and answers read before their send is reported.
// Whole paths run through the loop's scenario table (trace_run_tests.cpp).

#include "probe/trace_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe/ip_status.h"
#include "tests/support/scripted_network.h"

namespace {

using namespace std::chrono_literals;
using Pinger::Clock;
using Pinger::TraceEnd;
using Pinger::TraceEngine;
using Pinger::TraceOptions;
using TestSupport::FirstSequence;
using TestSupport::Node;
using TestSupport::Target;
namespace IpStatus = Pinger::IpStatus;

TraceOptions Unnamed(int inFlight = Pinger::ProbesInFlight) {
    TraceOptions options;
    options.names = false;
    options.inFlight = inFlight;
    return options;
}

// Sends the next probe at `at`, which must be due.
TraceEngine::Probe SendNext(TraceEngine& engine, Clock::time_point at) {
    const auto probe = engine.NextProbe(at);
    EXPECT_TRUE(probe) << "no probe due";
    if (!probe) {
        return {};
    }
    engine.Sent(probe->sequence, at);
    return *probe;
}

// One message for the probe with `sequence`, arrived at `at`, and nothing else until then.
void Hear(TraceEngine& engine, std::uint16_t sequence, const Pinger::Answer& answer,
          Clock::time_point at) {
    const Pinger::ProbeAnswer heard{sequence, answer, at};
    engine.Heard({&heard, 1}, at);
}

std::vector<std::string> Lines(TraceEngine& engine) {
    std::vector<std::string> lines;
    while (const auto line = engine.NextLine()) {
        lines.push_back(line->line);
    }
    return lines;
}

TEST(TraceEngine, ProbesGoAheadOfTheDeepestHopReachedAndNoFurther) {
    TraceEngine engine(Target, Unnamed(), 1);
    const Clock::time_point start{};
    std::vector<TraceEngine::Probe> sent;
    for (std::int32_t i = 0; i < TraceEngine::Ahead; ++i) {
        sent.push_back(SendNext(engine, start + i * TraceEngine::Spread));
    }
    const auto after = start + TraceEngine::Ahead * TraceEngine::Spread;
    EXPECT_FALSE(engine.NextProbe(after)) << "more than Ahead past a path that said nothing";
    // Router 3 answers: 3 + Ahead may go, and no more.
    Hear(engine, sent[2].sequence, {IpStatus::TtlExpiredTransit, Node(2)}, after);
    for (std::int32_t ttl = TraceEngine::Ahead + 1; ttl <= 3 + TraceEngine::Ahead; ++ttl) {
        const auto at = after + (ttl - TraceEngine::Ahead) * TraceEngine::Spread;
        EXPECT_EQ(SendNext(engine, at).ttl, ttl);
    }
    EXPECT_FALSE(engine.NextProbe(after + 10ms));
    // Nothing more for twice router 3's round trip and DarkAfter after the lowest probe out
    // left: a dark stretch, beyond which the next Ahead go.
    const auto trip = after - (start + 2 * TraceEngine::Spread);
    const auto dark = start + 2 * trip + TraceEngine::DarkAfter;
    EXPECT_EQ(engine.NextWake(), dark);
    EXPECT_FALSE(engine.NextProbe(dark - 1us));
    EXPECT_EQ(SendNext(engine, dark).ttl, 4 + TraceEngine::Ahead);

    // One at a time: the next leaves once the last is answered or past its deadline, not
    // once its line is final.
    TraceEngine one(Target, Unnamed(1), 1);
    SendNext(one, start);
    EXPECT_FALSE(one.NextProbe(start + 2499ms));
    one.Heard({}, start + 2500ms);
    EXPECT_EQ(SendNext(one, start + 2500ms).ttl, 2);
}

TEST(TraceEngine, WhileAProbeIsOutTheNextLeavesOneSpreadAfterIt) {
    TraceEngine engine(Target, Unnamed(), 1);
    const Clock::time_point start{};
    SendNext(engine, start);
    EXPECT_FALSE(engine.NextProbe(start + TraceEngine::Spread - 1us));
    EXPECT_EQ(engine.NextWake(), start + TraceEngine::Spread);
    EXPECT_TRUE(engine.NextProbe(start + TraceEngine::Spread));
}

TEST(TraceEngine, ADuplicateAnswerCountsOnce) {
    // The second copy says otherwise, later: the first settles the probe, and the copy is no
    // late answer either.
    TraceEngine engine(Target, Unnamed(), 1);
    const Clock::time_point start{};
    const auto probe = SendNext(engine, start);
    Hear(engine, probe.sequence, {IpStatus::TtlExpiredTransit, Node(0)}, start + 20ms);
    Hear(engine, probe.sequence, {IpStatus::DestHostUnreachable, Node(0)}, start + 30ms);
    EXPECT_EQ(Lines(engine), std::vector<std::string>{"1   20 ms   198.18.0.2      "});
    EXPECT_FALSE(engine.Finished());
}

TEST(TraceEngine, AnswersToAnotherTracesProbesAreIgnored) {
    // Sequences just below this trace's first one and far above its last one, arriving
    // before any real answer: an earlier trace's probes, or someone else's. The first
    // sequence is near the top, so that the trace's own wrap past 65535; the next one is
    // not sent yet.
    TraceEngine engine(Target, Unnamed(), FirstSequence);
    const Clock::time_point start{};
    const auto probe = SendNext(engine, start);
    for (const std::uint16_t sequence :
         {std::uint16_t(FirstSequence - 1), std::uint16_t(FirstSequence - 300),
          std::uint16_t(FirstSequence + 200), std::uint16_t(FirstSequence + 1)}) {
        Hear(engine, sequence, {IpStatus::Success, Target}, start + 1ms);
    }
    EXPECT_TRUE(Lines(engine).empty());
    EXPECT_FALSE(engine.Finished());
    Hear(engine, probe.sequence, {IpStatus::Success, Target}, start + 5ms);
    EXPECT_EQ(Lines(engine), std::vector<std::string>{"1   5 ms    198.18.4.2      "});
    EXPECT_EQ(engine.End(), TraceEnd::Reached);
}

TEST(TraceEngine, AnAnswerBeforeSentIsTheProbesOwn) {
    // The loop may hand over what it read while sending before it reports the send.
    TraceEngine engine(Target, TraceOptions{}, 1);
    const Clock::time_point start{};
    const auto probe = engine.NextProbe(start);
    ASSERT_TRUE(probe);
    Hear(engine, probe->sequence, {IpStatus::Success, Target}, start + 1ms);
    engine.Sent(probe->sequence, start);
    if (const auto lookup = engine.NextLookup()) {
        engine.Named(lookup->hop, "target");
    }
    const auto line = engine.NextLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->line, "1   1 ms    198.18.4.2      target");
}

TEST(TraceEngine, NoHopsNoProbe) {
    for (const std::int32_t none : {0, -1}) {
        TraceOptions options;
        options.maxHops = none;
        TraceEngine engine(Target, options, 1);
        EXPECT_FALSE(engine.NextProbe(Clock::time_point{}));
        EXPECT_TRUE(engine.Finished());
        EXPECT_EQ(engine.End(), TraceEnd::MaxHops);
    }
}

}  // namespace
