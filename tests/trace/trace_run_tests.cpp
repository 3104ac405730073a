// The trace loop on a scripted network and clock: the same scenarios with 16 probes in flight
// and with one at a time. The network answers each probe as the script says, names come a while
// after they are asked, and the process can be stopped (the clock jumps while answers wait).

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
#include "probe/trace_line.h"

namespace {

using namespace std::chrono_literals;
using Pinger::Clock;
using Pinger::HopOutcome;
using Pinger::HostAddress;
using Pinger::TraceEnd;
using Ms = std::chrono::milliseconds;
namespace IpStatus = Pinger::IpStatus;

// 198.18.K.2 as it lies in memory: router K+1, or the target at K = 4.
constexpr HostAddress Node(int k) {
    return static_cast<HostAddress>(0x020012c6U | (static_cast<std::uint32_t>(k) << 16));
}
constexpr HostAddress Target = Node(4);
constexpr std::uint16_t FirstSequence = 65530;
constexpr Ms Patience = 1000ms;

struct Reply {
    std::uint32_t status;
    HostAddress from;
    Ms after;  // from the probe's send
};

// What the world does during one trace.
struct Script {
    int routers = 4;
    Ms step = 20ms;                                     // hop k answers k steps after its send
    std::map<std::int32_t, std::vector<Reply>> probes;  // by TTL, instead of the path's answer
    std::map<std::int32_t, std::uint32_t> sendFails;    // by TTL: the send's local failure
    bool noSocket = false;                              // every send fails
    Ms nameDelay = 5ms;
    std::map<HostAddress, std::optional<Ms>> names;  // by address: its delay, none: never
    std::optional<Ms> stopAt;
    // A stop asked by whoever shows the lines, once it has this many (a window that closes).
    std::optional<std::size_t> stopAfterLines;
    // The process does not run from `frozenAt` for `frozenFor`.
    std::optional<Ms> frozenAt;
    Ms frozenFor{0};
    bool withNames = true;
    // Instead of all the above for answers: what a probe sent at `sent` (from the start) gets.
    std::function<std::vector<Reply>(std::int32_t ttl, Ms sent)> network;
};

std::string NameOf(HostAddress address) {
    if (address == Target) {
        return "target";
    }
    return "r" + std::to_string(((static_cast<std::uint32_t>(address) >> 16) & 0xff) + 1);
}

class ScriptedNetwork final : public Pinger::TraceNetwork {
  public:
    explicit ScriptedNetwork(const Script& script) : script_(script) {}

    Clock::time_point Now() override { return now_; }
    std::uint16_t FirstSequence() override { return ::FirstSequence; }

    Pinger::ProbeSent Send(std::int32_t ttl, std::uint16_t sequence) override {
        sent.push_back(ttl);
        sentAt[ttl] = now_;
        if (script_.noSocket) {
            return {IpStatus::GeneralFailure, now_};
        }
        if (const auto fail = script_.sendFails.find(ttl); fail != script_.sendFails.end()) {
            return {fail->second, now_};
        }
        std::vector<Reply> replies;
        if (script_.network) {
            replies = script_.network(ttl, std::chrono::duration_cast<Ms>(now_ - Start()));
        } else if (const auto found = script_.probes.find(ttl); found != script_.probes.end()) {
            replies = found->second;
        } else {
            const Ms after = script_.step * std::min(ttl, script_.routers + 1);
            replies = {ttl <= script_.routers
                           ? Reply{IpStatus::TtlExpiredTransit, Node(ttl - 1), after}
                           : Reply{IpStatus::Success, Target, after}};
        }
        for (const Reply& reply : replies) {
            answers_.push_back({sequence, {reply.status, reply.from}, now_ + reply.after});
        }
        return {IpStatus::Success, now_};
    }

    void LookUp(std::int32_t key, const Pinger::IpAddress& lookedUp) override {
        const HostAddress address = lookedUp.Host();
        looked.push_back(address);
        Ms delay = script_.nameDelay;
        if (const auto found = script_.names.find(address); found != script_.names.end()) {
            if (!found->second) {
                return;  // never answers
            }
            delay = *found->second;
        }
        auto at = now_ + delay;
        // A lookup does not run while the process is stopped: what is left of it comes after.
        if (script_.frozenAt && at > Start() + *script_.frozenAt && now_ < Thawed()) {
            at += script_.frozenFor;
        }
        names_.push_back({key, NameOf(address), at});
        mostLookups = std::max(mostLookups, Outstanding());
    }

    Pinger::TraceNews Wait(Clock::time_point until) override {
        ++waits;
        if (waits > 100000) {
            ADD_FAILURE() << "the loop does not end";
            stopped_ = true;
        }
        Pinger::TraceNews news;
        if (!Due()) {
            auto next = until;
            for (const auto& answer : answers_) {
                next = std::min(next, answer.at);
            }
            for (const auto& name : names_) {
                next = std::min(next, name.at);
            }
            if (script_.stopAt) {
                next = std::min(next, std::max(now_, Start() + *script_.stopAt));
            }
            now_ = std::max(now_, next);
            if (script_.frozenAt && now_ >= Start() + *script_.frozenAt && now_ < Thawed()) {
                now_ = Thawed();
            }
        }
        for (auto it = answers_.begin(); it != answers_.end();) {
            if (it->at <= now_) {
                news.answers.push_back(*it);
                it = answers_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = names_.begin(); it != names_.end();) {
            if (it->at <= now_) {
                news.names.push_back({it->key, it->name});
                it = names_.erase(it);
            } else {
                ++it;
            }
        }
        news.readUpTo = now_;
        return news;
    }

    void LineShown(std::size_t shown) {
        stopped_ = stopped_ || (script_.stopAfterLines && shown >= *script_.stopAfterLines);
    }

    bool Stopped() override {
        return stopped_ || (script_.stopAt && now_ >= Start() + *script_.stopAt);
    }

    static Clock::time_point Start() { return Clock::time_point{} + 1h; }

    std::vector<std::int32_t> sent;
    std::map<std::int32_t, Clock::time_point> sentAt;
    std::vector<HostAddress> looked;
    int mostLookups = 0;
    int waits = 0;

  private:
    struct PendingName {
        std::int32_t key;
        std::string name;
        Clock::time_point at;
    };

    bool Due() const {
        return std::any_of(answers_.begin(), answers_.end(),
                           [&](const auto& a) { return a.at <= now_; }) ||
               std::any_of(names_.begin(), names_.end(),
                           [&](const auto& n) { return n.at <= now_; });
    }
    int Outstanding() const { return static_cast<int>(names_.size()); }
    Clock::time_point Thawed() const { return Start() + *script_.frozenAt + script_.frozenFor; }

    Script script_;
    Clock::time_point now_ = Start();
    std::vector<Pinger::ProbeAnswer> answers_;
    std::vector<PendingName> names_;
    bool stopped_ = false;
};

struct Traced {
    std::vector<std::string> lines;
    TraceEnd end = TraceEnd::MaxHops;
    Ms took{0};
    std::vector<Ms> lineTimes;  // when each line was handed out
    std::vector<std::string> targetNames;
    std::string summaryName;
    std::vector<HostAddress> looked;
    std::map<std::int32_t, Ms> sentAt;  // by TTL, from the start
    int mostLookups = 0;
};

class RecordedLines final : public Pinger::TraceLines {
  public:
    explicit RecordedLines(ScriptedNetwork& network, Traced& run) : network_(network), run_(run) {}
    void Line(const HopOutcome& outcome) override {
        EXPECT_FALSE(network_.Stopped()) << "a line after the stop: " << outcome.line;
        EXPECT_EQ(outcome.hop, static_cast<std::int32_t>(run_.lines.size()) + 1);
        run_.lines.push_back(outcome.line);
        run_.lineTimes.push_back(Since());
        network_.LineShown(run_.lines.size());
    }
    void TargetNamed(const std::string& name) override {
        EXPECT_FALSE(network_.Stopped()) << "the target's name after the stop";
        run_.targetNames.push_back(name);
    }
    Ms Since() const {
        return std::chrono::duration_cast<Ms>(network_.Now() - ScriptedNetwork::Start());
    }

  private:
    ScriptedNetwork& network_;
    Traced& run_;
};

Traced Trace(const Script& script, int inFlight, std::int32_t maxHops = 50) {
    ScriptedNetwork network(script);
    Traced run;
    RecordedLines lines(network, run);
    Pinger::TraceOptions options;
    options.inFlight = inFlight;
    options.maxHops = maxHops;
    options.names = script.withNames;
    const Pinger::TraceSummary summary =
        Pinger::RunTrace(Target, options, network, lines, Patience);
    run.end = summary.end;
    run.took = lines.Since();
    run.summaryName = summary.targetName;
    run.looked = network.looked;
    for (const auto& [ttl, at] : network.sentAt) {
        run.sentAt[ttl] = std::chrono::duration_cast<Ms>(at - ScriptedNetwork::Start());
    }
    run.mostLookups = network.mostLookups;
    EXPECT_EQ(summary.hops.size(), run.lines.size());
    return run;
}

const std::vector<std::string> FourRouters = {
    "1   20 ms   198.18.0.2      r1",     "2   40 ms   198.18.1.2      r2",
    "3   60 ms   198.18.2.2      r3",     "4   80 ms   198.18.3.2      r4",
    "5   100 ms  198.18.4.2      target",
};

struct Case {
    const char* name;
    Script script;
    std::vector<std::string> lines;
    TraceEnd end;
    // How long the trace may take at most (one probe at a time; in flight is never slower),
    // and at least.
    Ms within;
    Ms atLeast{0};
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"a plain path", {}, FourRouters, TraceEnd::Reached, 310ms});
    {
        // The target is on the client's own link, switched off: address resolution gives up
        // 3060 ms after the first probe and every probe queued by then gets its
        // host-unreachable at once, late for all but those sent after the first deadline.
        Script script;
        script.network = [](std::int32_t, Ms sent) -> std::vector<Reply> {
            const Ms fails = sent < 3060ms ? 3060ms : sent + 3060ms;
            constexpr HostAddress client = 0x010012c6U;  // 198.18.0.1
            return {{IpStatus::DestHostUnreachable, client, fails - sent}};
        };
        cases.push_back({"a switched-off neighbour",
                         script,
                         {"1   Timeout                 ", "2   Err!    198.18.4.2      target"},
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
                         10ms});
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
                         310ms});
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
    return cases;
}

TEST(TraceRun, ScenariosGiveTheSameLinesInFlightAndOneAtATime) {
    for (const Case& c : Cases()) {
        for (const int inFlight : {16, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(inFlight) + " in flight");
            const Traced run = Trace(c.script, inFlight);
            EXPECT_EQ(run.lines, c.lines);
            EXPECT_EQ(run.end, c.end);
            EXPECT_LE(run.took, c.within);
            EXPECT_GE(run.took, c.atLeast);
            EXPECT_LE(run.mostLookups, Pinger::MaxLookupsAtOnce);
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
                const Ms after =
                    probe != script.probes.end() ? probe->second.front().after : script.step * hop;
                const Ms answered = run.sentAt.at(hop) + after;
                due = std::max(due, hop == 5 ? std::max(answered, script.nameDelay)
                                             : answered + script.nameDelay);
                EXPECT_EQ(run.lineTimes[static_cast<std::size_t>(hop - 1)], due) << hop;
            }
        }
    }
}

TEST(NamePatience, IsTheResolversTimeoutTimesItsAttempts) {
    const char* saved = getenv("RES_OPTIONS");
    const std::string kept = saved != nullptr ? saved : "";
    struct CaseOf {
        const char* options;
        Ms patience;
    };
    for (const CaseOf c :
         {CaseOf{"timeout:2 attempts:3", 6000ms}, CaseOf{"attempts:1 timeout:1", 1000ms},
          CaseOf{"timeout:99 attempts:9 ndots:2", 150000ms}}) {
        SCOPED_TRACE(c.options);
        setenv("RES_OPTIONS", c.options, 1);
        EXPECT_EQ(Pinger::NamePatience(), c.patience);
    }
    if (saved != nullptr) {
        setenv("RES_OPTIONS", kept.c_str(), 1);
    } else {
        unsetenv("RES_OPTIONS");
    }
}

}  // namespace
