#pragma once

// One scripted world for the trace engine and its loops: a path of routers 198.18.K.2 and a
// target, answering each probe as a script says on a clock that jumps from event to event,
// names that come a while after they are asked, a stop, and a process that stops running for
// a while. Trace() runs the real loop (RunTrace) over it and records what whoever shows the
// lines saw; the rounds' tests run RunRounds over the same network.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probe/arrival_clock.h"
#include "probe/ip_status.h"
#include "probe/trace_network.h"
#include "probe/trace_outcome.h"
#include "probe/trace_run.h"
#include "tests/support/ip_literals.h"

namespace TestSupport {

using Ms = std::chrono::milliseconds;
using Us = std::chrono::microseconds;

// Routers Node(0) to Node(3), then the target.
constexpr Pinger::HostAddress Target = Node(4);
// Router k: 198.18.(k-1).2 for the first four, then 198.18.k.2 (198.18.4.2 is the target's).
constexpr Pinger::HostAddress RouterNode(int k) {
    return Node(k <= 4 ? k - 1 : k);
}
constexpr Pinger::HostAddress Client = 0x010012c6U;  // 198.18.0.1
constexpr std::uint16_t FirstSequence = 65530;       // wraps past 65535 within a trace
// How long a name is waited for.
constexpr Ms Patience{1000};

// What comes back for one probe: a message `after` its send (a duplicate is a second one).
struct Reply {
    std::uint32_t status;
    Pinger::HostAddress from;
    Us after;
    Pinger::Icmp::Extensions extensions = {};
};

// What a path answers the probe of `ttl` sent at `sent`, from the start.
using Answers = std::function<std::vector<Reply>(std::int32_t ttl, Us sent)>;
// What the probe of `ttl` in round `round` (from 1) gets; none: what the path answers.
using RoundAnswers = std::function<std::optional<std::vector<Reply>>(int round, std::int32_t ttl)>;

// What the world does during one trace.
struct Script {
    Pinger::HostAddress target = Target;
    int routers = 4;
    Us step = Ms{20};                                   // hop k answers k steps after its send
    std::map<std::int32_t, std::vector<Reply>> probes;  // by TTL, instead of the path's answer
    std::map<std::int32_t, std::uint32_t> sendFails;    // by TTL: the send's local failure
    std::map<std::int32_t, Pinger::Cause> sendCauses;   // by TTL: that failure's cause
    bool noSocket = false;                              // every send fails
    Ms nameDelay{5};
    std::map<Pinger::HostAddress, std::optional<Ms>> names;  // by address: its delay, none: never
    std::optional<Ms> stopAt;
    // A stop asked by whoever shows the lines, once it has this many (a window that closes).
    std::optional<std::size_t> stopAfterLines;
    // The process does not run from `frozenAt` for `frozenFor`.
    std::optional<Ms> frozenAt;
    Ms frozenFor{0};
    bool withNames = true;
    // Each hop's network asked of the IP-to-AS service under this zone ("": the public one).
    // The service answers any zone: 198.18.K.2 is in AS 64501 + K (the target's, K = 4, in
    // 64511), held by "NET-<AS>, ZZ", each record a name's delay after its query; or never.
    std::optional<std::string> networks;
    bool textsSilent = false;
    // The wall clock is stepped at these moments (from the start) by so much. The answers'
    // arrivals reach the loop as the system's do: stamped on the wall clock, placed on the
    // monotonic one when they are read.
    std::vector<std::pair<Ms, std::chrono::seconds>> wallSteps;
    // So many messages that answer no probe of the trace arrive at once at `floodAt`; a wait
    // reads at most `readAtMost` messages, oldest first, as the system's read does.
    int flood = 0;
    Ms floodAt{0};
    std::size_t readAtMost = 256;
    // Instead of all the above for answers: what a probe sent at `sent` (from the start) gets,
    // asked once per probe in sending order, of a world made afresh for each trace.
    std::function<Answers()> network;
    // Rounds of `roundProbes` sequences each (their maxHops): what a round's probe gets
    // instead of the path's answer.
    RoundAnswers byRound;
    std::int32_t roundProbes = 50;
};

// "rK" for router K, "target" for the target.
inline std::string NameOf(Pinger::HostAddress address) {
    if (address == Target) {
        return "target";
    }
    const auto k = static_cast<int>((static_cast<std::uint32_t>(address) >> 16) & 0xff);
    return "r" + std::to_string(k < 4 ? k + 1 : k);
}

class ScriptedNetwork final : public Pinger::TraceNetwork {
  public:
    ScriptedNetwork(const Script& script, Ms wait)
        : script_(script), wait_(wait), answer_(script.network ? script.network() : Answers()) {
        for (int i = 0; i < script.flood; ++i) {
            answers_.push_back({static_cast<std::uint16_t>(TestSupport::FirstSequence - 1 - i),
                                {Pinger::IpStatus::Success, script.target},
                                Start() + script.floodAt});
        }
    }

    Pinger::Clock::time_point Now() override { return now_; }
    std::uint16_t FirstSequence() override { return TestSupport::FirstSequence; }

    Pinger::ProbeSent Send(std::int32_t ttl, std::uint16_t sequence) override {
        namespace IpStatus = Pinger::IpStatus;
        sent.push_back(ttl);
        sentAt[ttl].push_back(now_);
        if (script_.noSocket) {
            return {IpStatus::GeneralFailure, now_};
        }
        if (const auto fail = script_.sendFails.find(ttl); fail != script_.sendFails.end()) {
            const auto cause = script_.sendCauses.find(ttl);
            return {fail->second, now_,
                    cause != script_.sendCauses.end() ? cause->second : Pinger::Cause::None};
        }
        std::vector<Reply> replies;
        std::optional<std::vector<Reply>> inRound;
        if (script_.byRound) {
            const int round =
                static_cast<std::uint16_t>(sequence - FirstSequence()) / script_.roundProbes + 1;
            inRound = script_.byRound(round, ttl);
        }
        if (inRound) {
            replies = *inRound;
        } else if (answer_) {
            replies = answer_(ttl, std::chrono::duration_cast<Us>(now_ - Start()));
        } else if (const auto found = script_.probes.find(ttl); found != script_.probes.end()) {
            replies = found->second;
        } else {
            const Us after = script_.step * std::min(ttl, script_.routers + 1);
            replies = {ttl <= script_.routers
                           ? Reply{IpStatus::TtlExpiredTransit, RouterNode(ttl), after}
                           : Reply{IpStatus::Success, script_.target, after}};
        }
        // Outstanding from now until its first answer or its deadline.
        auto settles = now_ + wait_;
        for (const Reply& reply : replies) {
            answers_.push_back(
                {sequence, {reply.status, reply.from, reply.extensions}, now_ + reply.after});
            settles = std::min(settles, now_ + reply.after);
        }
        const auto out = std::count_if(settles_.begin(), settles_.end(),
                                       [&](const auto& at) { return at > now_; });
        mostOutstanding = std::max(mostOutstanding, static_cast<int>(out) + 1);
        settles_.push_back(settles);
        return {IpStatus::Success, now_};
    }

    void LookUp(std::int32_t key, const Pinger::IpAddress& lookedUp) override {
        const Pinger::HostAddress address = lookedUp.Host();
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
        mostLookups = std::max(mostLookups, static_cast<int>(names_.size()));
    }

    void LookUpText(std::int32_t key, const std::string& name) override {
        texts.push_back(name);
        if (script_.textsSilent) {
            return;
        }
        std::string record;
        if (name.rfind("AS", 0) == 0) {
            const std::string asn = name.substr(2, name.find('.') - 2);
            record = asn + " | ZZ | lab | 2026-12-26 | NET-" + asn + ", ZZ";
        } else {
            // d.c.b.a.origin.ZONE: c is K.
            const auto first = name.find('.');
            const int k = std::stoi(name.substr(first + 1, name.find('.', first + 1) - first - 1));
            record = std::to_string(k == 4 ? 64511 : 64501 + k) + " | 198.18." + std::to_string(k) +
                     ".0/24 | ZZ | lab | 2026-12-26";
        }
        texts_.push_back({key, record, now_ + script_.nameDelay});
    }

    Pinger::TraceNews Wait(Pinger::Clock::time_point until) override {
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
            for (const auto& text : texts_) {
                next = std::min(next, text.at);
            }
            if (script_.stopAt) {
                next = std::min(next, std::max(now_, Start() + *script_.stopAt));
            }
            now_ = std::max(now_, next);
            if (script_.frozenAt && now_ >= Start() + *script_.frozenAt && now_ < Thawed()) {
                now_ = Thawed();
            }
        }
        std::stable_sort(answers_.begin(), answers_.end(),
                         [](const auto& a, const auto& b) { return a.at < b.at; });
        news.readUpTo = now_;
        std::size_t read = 0;
        for (auto it = answers_.begin(); it != answers_.end() && it->at <= now_;) {
            if (read == script_.readAtMost) {
                // The read stopped here: it vouches for nothing later than what it read.
                news.readUpTo = news.answers.back().at;
                break;
            }
            Pinger::ProbeAnswer answer = *it;
            answer.at = arrivals_.Arrival(Wall(answer.at), now_, Wall(now_));
            news.answers.push_back(answer);
            it = answers_.erase(it);
            ++read;
        }
        if (news.readUpTo == now_) {
            arrivals_.Drained(now_, Wall(now_));
        }
        for (auto it = names_.begin(); it != names_.end();) {
            if (it->at <= now_) {
                news.names.push_back({it->key, it->name});
                it = names_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = texts_.begin(); it != texts_.end();) {
            if (it->at <= now_) {
                news.texts.push_back({it->key, it->name});
                it = texts_.erase(it);
            } else {
                ++it;
            }
        }
        return news;
    }

    void LineShown(std::size_t shown) {
        stopped_ = stopped_ || (script_.stopAfterLines && shown >= *script_.stopAfterLines);
    }

    bool Stopped() override {
        return stopped_ || (script_.stopAt && now_ >= Start() + *script_.stopAt);
    }

    static Pinger::Clock::time_point Start() {
        return Pinger::Clock::time_point{} + std::chrono::hours{1};
    }
    Ms Since() const { return std::chrono::duration_cast<Ms>(now_ - Start()); }

    std::vector<std::int32_t> sent;  // TTLs, in sending order
    std::map<std::int32_t, std::vector<Pinger::Clock::time_point>> sentAt;  // by TTL, in order
    std::vector<Pinger::HostAddress> looked;  // addresses whose names were asked, in order
    std::vector<std::string> texts;           // the TXT names asked, in order
    int mostLookups = 0;
    int mostOutstanding = 0;
    int waits = 0;

  private:
    struct PendingName {
        std::int32_t key;
        std::string name;
        Pinger::Clock::time_point at;
    };

    bool Due() const {
        const auto due = [&](const auto& n) { return n.at <= now_; };
        return std::any_of(answers_.begin(), answers_.end(), due) ||
               std::any_of(names_.begin(), names_.end(), due) ||
               std::any_of(texts_.begin(), texts_.end(), due);
    }
    // The wall clock at `at`, with the steps made by then.
    Pinger::ArrivalClock::Wall::time_point Wall(Pinger::Clock::time_point at) const {
        auto wall =
            Pinger::ArrivalClock::Wall::time_point(std::chrono::hours{24 * 365 * 50}) +
            std::chrono::duration_cast<Pinger::ArrivalClock::Wall::duration>(at.time_since_epoch());
        for (const auto& [when, by] : script_.wallSteps) {
            if (at >= Start() + when) {
                wall += by;
            }
        }
        return wall;
    }
    Pinger::Clock::time_point Thawed() const {
        return Start() + *script_.frozenAt + script_.frozenFor;
    }

    Script script_;
    Ms wait_;
    Answers answer_;
    Pinger::Clock::time_point now_ = Start();
    std::vector<Pinger::ProbeAnswer> answers_;
    std::vector<PendingName> names_;
    std::vector<PendingName> texts_;  // TXT records, as names
    std::vector<Pinger::Clock::time_point> settles_;
    Pinger::ArrivalClock arrivals_;
    bool stopped_ = false;
};

// What one trace showed and did.
struct Traced {
    std::vector<std::string> lines;
    std::vector<std::optional<Pinger::HopNetwork>> networks;  // each line's
    std::vector<std::string> names;                           // each line's
    std::vector<std::string> texts;                           // the TXT names asked
    Pinger::TraceEnd end = Pinger::TraceEnd::MaxHops;
    Ms took{0};
    std::vector<Ms> lineTimes;  // when each line was handed out
    std::vector<std::string> targetNames;
    std::string summaryName;
    std::vector<Pinger::HostAddress> looked;
    std::vector<std::int32_t> sent;     // TTLs, in sending order
    std::map<std::int32_t, Ms> sentAt;  // by TTL, from the start
    int mostLookups = 0;
    int mostOutstanding = 0;
    Pinger::HopOutcome last;              // the last line's outcome
    std::vector<Pinger::IpAddress> loop;  // the summary's
};

class RecordedLines final : public Pinger::TraceLines {
  public:
    RecordedLines(ScriptedNetwork& network, Traced& run) : network_(network), run_(run) {}
    void Line(const Pinger::HopOutcome& outcome) override {
        EXPECT_FALSE(network_.Stopped()) << "a line after the stop: " << outcome.line;
        EXPECT_EQ(outcome.hop, static_cast<std::int32_t>(run_.lines.size()) + 1);
        run_.lines.push_back(outcome.line);
        run_.last = outcome;
        run_.networks.push_back(outcome.network);
        run_.names.push_back(outcome.name);
        run_.lineTimes.push_back(Since());
        network_.LineShown(run_.lines.size());
    }
    void TargetNamed(const std::string& name) override {
        EXPECT_FALSE(network_.Stopped()) << "the target's name after the stop";
        run_.targetNames.push_back(name);
    }
    Ms Since() const { return network_.Since(); }

  private:
    ScriptedNetwork& network_;
    Traced& run_;
};

// The trace loop over `script` with `inFlight` probes at most outstanding.
inline Traced Trace(const Script& script, int inFlight, std::int32_t maxHops = 50) {
    Pinger::TraceOptions options;
    options.inFlight = inFlight;
    options.maxHops = maxHops;
    options.names = script.withNames;
    options.networks = script.networks.has_value();
    options.networkZone = script.networks.value_or(std::string());
    ScriptedNetwork network(script, options.wait);
    Traced run;
    RecordedLines lines(network, run);
    const Pinger::TraceSummary summary =
        Pinger::RunTrace(script.target, options, network, lines, Patience);
    run.end = summary.end;
    run.took = lines.Since();
    run.summaryName = summary.targetName;
    run.looked = network.looked;
    run.texts = network.texts;
    run.sent = network.sent;
    for (const auto& [ttl, at] : network.sentAt) {
        run.sentAt[ttl] = std::chrono::duration_cast<Ms>(at.back() - ScriptedNetwork::Start());
    }
    run.mostLookups = network.mostLookups;
    run.mostOutstanding = network.mostOutstanding;
    run.loop = summary.loop;
    EXPECT_EQ(summary.hops.size(), run.lines.size());
    return run;
}

// A host that is switched off, on the link behind router `behind` (0: the client's own link).
// Its neighbour queues every packet for it until address resolution gives up, 3060 ms after the
// first, then sends a host-unreachable for each, in order; a packet after that starts again.
// With `rateLimited`, the neighbour's errors to the client (its time-exceeded included) pass a
// kernel-like bucket: 6 at once, then one a second. Routers before it answer at once.
inline std::function<Answers()> SwitchedOff(int behind, bool rateLimited) {
    return [=]() -> Answers {
        namespace IpStatus = Pinger::IpStatus;
        struct State {
            std::optional<Us> failsAt;
            double tokens = 6;
            Us refilled{0};
        };
        auto state = std::make_shared<State>();
        return [=](std::int32_t ttl, Us sent) -> std::vector<Reply> {
            const auto spend = [&](Us at) {
                if (!rateLimited || behind == 0) {
                    return true;
                }
                state->tokens =
                    std::min(6.0, state->tokens +
                                      std::chrono::duration<double>(at - state->refilled).count());
                state->refilled = at;
                if (state->tokens < 1) {
                    return false;
                }
                state->tokens -= 1;
                return true;
            };
            const Pinger::HostAddress reporter = behind == 0 ? Client : RouterNode(behind);
            if (ttl < behind || (ttl == behind && behind > 0)) {
                if (ttl == behind && !spend(sent)) {
                    return {};
                }
                return {{IpStatus::TtlExpiredTransit, RouterNode(ttl), Us{100}}};
            }
            if (!state->failsAt || sent >= *state->failsAt) {
                state->failsAt = sent + Ms{3060};
            }
            if (!spend(*state->failsAt)) {
                return {};
            }
            return {{IpStatus::DestHostUnreachable, reporter, *state->failsAt - sent}};
        };
    };
}

// A routing loop: routers before `first` answer in turn, then routers `first` to
// `first + routers - 1` send the target's address round, so that hop k is router
// first + (k - first) % routers, each rate-limited as the kernel does (6 errors at once, then
// one a second).
inline std::function<Answers()> RoutingLoop(int first = 2, int routers = 2) {
    return [first, routers]() -> Answers {
        struct Bucket {
            double tokens = 6;
            Us refilled{0};
        };
        auto buckets = std::make_shared<std::map<int, Bucket>>();
        return [buckets, first, routers](std::int32_t ttl, Us sent) -> std::vector<Reply> {
            const int router = ttl < first ? ttl : first + (ttl - first) % routers;
            Bucket& bucket = (*buckets)[router];
            bucket.tokens = std::min(
                6.0, bucket.tokens + std::chrono::duration<double>(sent - bucket.refilled).count());
            bucket.refilled = sent;
            if (bucket.tokens < 1) {
                return {};
            }
            bucket.tokens -= 1;
            return {{Pinger::IpStatus::TtlExpiredTransit, RouterNode(router), Us{100}}};
        };
    };
}

}  // namespace TestSupport
