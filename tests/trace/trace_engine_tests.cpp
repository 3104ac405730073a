// What only direct calls of the trace engine show: the in-flight limit, the spreading of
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

TraceOptions Unnamed(int inFlight = 16) {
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

TEST(TraceEngine, TheLimitOpensWithAnswersInTimeAndClosesAfterALateOne) {
    TraceEngine engine(Target, TraceOptions{}, 1);
    Clock::time_point now{};
    auto probe = SendNext(engine, now);
    EXPECT_EQ(engine.InFlightLimit(), 1);
    EXPECT_FALSE(engine.NextProbe(now + 1s)) << "a second probe before any answer";
    Hear(engine, probe.sequence, {IpStatus::TtlExpiredTransit, Node(0)}, now + 1ms);
    EXPECT_EQ(engine.InFlightLimit(), 2);
    probe = SendNext(engine, now + 1ms);
    now += 2501ms;
    engine.Heard({}, now);
    EXPECT_EQ(engine.InFlightLimit(), 16) << "a timeout with nothing late opens it fully";
    // An answer after its probe's deadline: one probe at a time from then on, answers or not.
    Hear(engine, probe.sequence, {IpStatus::TtlExpiredTransit, Node(1)}, now + 100ms);
    EXPECT_EQ(engine.InFlightLimit(), 1);
    probe = SendNext(engine, now + 100ms);
    EXPECT_FALSE(engine.NextProbe(now + 200ms));
    Hear(engine, probe.sequence, {IpStatus::TtlExpiredTransit, Node(2)}, now + 101ms);
    EXPECT_EQ(engine.InFlightLimit(), 1);

    // The same when the late answer is heard together with its deadline: it is the probe's
    // timeout.
    TraceEngine unexpired(Target, Unnamed(), 1);
    const Clock::time_point start{};
    probe = SendNext(unexpired, start);
    Hear(unexpired, probe.sequence, {IpStatus::TtlExpiredTransit, Node(0)}, start + 1ms);
    probe = SendNext(unexpired, start + 1ms);
    Hear(unexpired, probe.sequence, {IpStatus::TtlExpiredTransit, Node(1)}, start + 2600ms);
    EXPECT_EQ(unexpired.InFlightLimit(), 1);
    EXPECT_EQ(Lines(unexpired), (std::vector<std::string>{"1   1 ms    198.18.0.2      ",
                                                          "2   Timeout                 "}));
}

TEST(TraceEngine, WhileAProbeIsOutTheNextLeavesOneSpreadAfterIt) {
    TraceEngine engine(Target, Unnamed(), 1);
    const Clock::time_point start{};
    const auto first = SendNext(engine, start);
    Hear(engine, first.sequence, {IpStatus::TtlExpiredTransit, Node(0)}, start + 10ms);
    SendNext(engine, start + 10ms);
    // Two may be out: the third waits its spread, and the engine says when to come back.
    EXPECT_FALSE(engine.NextProbe(start + 10ms + TraceEngine::Spread - 1us));
    EXPECT_EQ(engine.NextWake(), start + 10ms + TraceEngine::Spread);
    EXPECT_TRUE(engine.NextProbe(start + 10ms + TraceEngine::Spread));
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
    EXPECT_EQ(engine.InFlightLimit(), 2);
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
    EXPECT_EQ(engine.InFlightLimit(), 1);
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
