#include "probe/trace_rounds.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "probe/ip_status.h"
#include "probe/limits.h"
#include "probe/system_trace_network.h"
#include "probe/trace_engine.h"
#include "probe/trace_names.h"

namespace Pinger {

namespace {

// While nothing else is due, the loop looks at the stop at least this often.
constexpr std::chrono::milliseconds IdleStep{1000};
constexpr std::int32_t TargetKey = NameWaits::TargetKey;  // the other keys: asked_'s index + 1

struct Round {
    std::int32_t number = 0;
    std::uint16_t firstSequence = 0;
    std::int32_t maxHops = 0;
    std::unique_ptr<TraceEngine> engine;
    std::int32_t nextTtl = 1;  // the engine sends TTLs in increasing order, one each
    std::int32_t lastHop = 0;  // of the lines taken
    // The lowest TTL that the target or an error answered: where this round ends.
    std::optional<std::int32_t> endTtl;
    std::map<std::int32_t, Clock::time_point> sentAt;      // by TTL
    std::map<std::int32_t, Clock::time_point> answeredAt;  // by TTL, the first answer
};

class Rounds {
  public:
    Rounds(const IpAddress& target, const RoundsOptions& options, TraceNetwork& network,
           RoundsObserver& observer, std::chrono::milliseconds patience)
        : target_(target),
          options_(options),
          network_(network),
          observer_(observer),
          names_(patience) {
        options_.interval = std::clamp(options.interval, MinRoundInterval, MaxRoundInterval);
        options_.trace.wait =
            std::clamp(options.trace.wait, std::chrono::milliseconds{0}, MaxProbeWait);
        options_.trace.maxHops = std::clamp(options.trace.maxHops, 0, 255);
        // Sequences of the rounds still out never overlap.
        stride_ = std::max(options_.trace.maxHops, 1);
        mostAtOnce_ = std::max(65536 / stride_ - 1, 1);
        // Each responder's network, asked once for all rounds beside its name.
        if (options_.trace.names && options_.trace.networks) {
            networks_.emplace(network, options_.trace.networkZone, patience);
        }
    }

    RoundsSummary Run();

  private:
    void StartRound(Clock::time_point now);
    // Sends what `round` may send now; lowers `wake` to when it has more to do.
    void SendProbes(Round& round, Clock::time_point now, Clock::time_point& wake);
    void TakeLines(Round& round);
    // Takes out the rounds that have ended, into the summary.
    void EndFinished();
    // What came by `woke`: each answer to the round whose probe it names, the names, then
    // each round judges its deadlines.
    void Hear(TraceNews news, Clock::time_point woke);
    void AskName(const IpAddress& address, Clock::time_point now);
    void Named(std::int32_t key, std::string name);
    void Networked(std::int32_t key, std::optional<HopNetwork> network);
    bool MoreToStart() const { return options_.rounds == 0 || started_ < options_.rounds; }

    IpAddress target_;
    RoundsOptions options_;
    TraceNetwork& network_;
    RoundsObserver& observer_;
    std::int32_t stride_ = 1;
    std::int32_t mostAtOnce_ = 1;
    std::uint16_t baseSequence_ = 0;
    std::int32_t started_ = 0;
    std::int32_t latestEnded_ = 0;
    std::int32_t reachedDepth_ = 0;               // the deepest end a round found
    std::optional<std::int32_t> targetDistance_;  // the lowest TTL the target replied to
    bool targetNamed_ = false;
    Clock::time_point nextStart_;
    std::vector<Round> running_;
    std::map<std::int32_t, Clock::time_point> lastSentTo_;  // by TTL
    std::vector<IpAddress> asked_;                          // key - 1
    NameWaits names_;
    std::optional<NetworkLookups> networks_;  // under the names' keys
    RoundsSummary summary_;
};

void Rounds::StartRound(Clock::time_point now) {
    Round round;
    round.number = ++started_;
    round.firstSequence = static_cast<std::uint16_t>(baseSequence_ + (round.number - 1) * stride_);
    // Once a round has found the end, later ones probe no deeper: a target that stops
    // answering, or whose probe is lost, then shows as its own loss, not as hops beyond it.
    // The target's nearest reply is its distance; without one, the deepest end found.
    std::int32_t depth = targetDistance_.value_or(reachedDepth_);
    if (!targetDistance_) {
        for (const Round& other : running_) {
            depth = std::max(depth, other.endTtl.value_or(0));
        }
    }
    round.maxHops = depth > 0 ? std::min(depth, options_.trace.maxHops) : options_.trace.maxHops;
    TraceOptions trace = options_.trace;
    trace.maxHops = round.maxHops;
    trace.names = false;  // each responder's name is asked once, for all rounds
    round.engine = std::make_unique<TraceEngine>(target_, trace, round.firstSequence);
    running_.push_back(std::move(round));
    observer_.RoundStarted(started_);
    // Rounds keep their pace; one that could not start on time does not bring a burst.
    nextStart_ += options_.interval;
    if (nextStart_ <= now) {
        nextStart_ = now + options_.interval;
    }
}

void Rounds::SendProbes(Round& round, Clock::time_point now, Clock::time_point& wake) {
    for (;;) {
        // One router is probed at most once per interval, however the rounds overlap.
        if (const auto last = lastSentTo_.find(round.nextTtl); last != lastSentTo_.end()) {
            const auto allowed = last->second + options_.interval;
            if (now < allowed) {
                // Not the engine's own room for a probe: that is already here.
                wake = std::min({wake, allowed, round.engine->NextDeadline().value_or(allowed)});
                return;
            }
        }
        const auto probe = round.engine->NextProbe(now);
        if (!probe) {
            if (const auto next = round.engine->NextWake()) {
                wake = std::min(wake, *next);
            }
            return;
        }
        const ProbeSent sent = network_.Send(probe->ttl, probe->sequence);
        round.nextTtl = probe->ttl + 1;
        lastSentTo_[probe->ttl] = sent.status == IpStatus::Success ? sent.at : now;
        if (sent.status == IpStatus::Success) {
            round.engine->Sent(probe->sequence, sent.at);
            round.sentAt[probe->ttl] = sent.at;
        } else {
            round.engine->SendFailed(probe->sequence, sent.status, sent.cause);
        }
    }
}

void Rounds::AskName(const IpAddress& address, Clock::time_point now) {
    if (!options_.trace.names || address.IsNone() ||
        std::find(asked_.begin(), asked_.end(), address) != asked_.end()) {
        return;
    }
    asked_.push_back(address);
    const auto key = static_cast<std::int32_t>(asked_.size());
    if (networks_) {
        networks_->Start(key, address, now);
    }
    if (address == target_) {
        // The target's own name, asked first, serves its rows.
        if (targetNamed_) {
            summary_.statistics.Named(target_, summary_.targetName);
            observer_.Named(target_, summary_.targetName);
        }
        return;
    }
    network_.LookUp(key, address);
    names_.Asked(key, now);
}

void Rounds::Named(std::int32_t key, std::string name) {
    if (key == TargetKey) {
        summary_.targetName = name;
        observer_.TargetNamed(name);
        targetNamed_ = true;
        if (std::find(asked_.begin(), asked_.end(), target_) != asked_.end()) {
            summary_.statistics.Named(target_, name);
            observer_.Named(target_, name);
        }
        return;
    }
    if (key < 1 || key > static_cast<std::int32_t>(asked_.size())) {
        return;
    }
    const IpAddress& address = asked_[static_cast<std::size_t>(key - 1)];
    summary_.statistics.Named(address, name);
    observer_.Named(address, name);
}

void Rounds::Networked(std::int32_t key, std::optional<HopNetwork> network) {
    if (!network || key < 1 || key > static_cast<std::int32_t>(asked_.size())) {
        return;
    }
    const IpAddress& address = asked_[static_cast<std::size_t>(key - 1)];
    summary_.statistics.Networked(address, *network);
    observer_.Networked(address, *network);
}

void Rounds::TakeLines(Round& round) {
    while (const auto line = round.engine->NextLine()) {
        RoundSample sample{round.number, *line, std::nullopt};
        const auto sent = round.sentAt.find(line->hop);
        const auto answered = round.answeredAt.find(line->hop);
        if (Answered(KindOf(*line)) && sent != round.sentAt.end() &&
            answered != round.answeredAt.end()) {
            sample.milliseconds =
                std::chrono::duration<double, std::milli>(answered->second - sent->second).count();
            sample.milliseconds = std::max(*sample.milliseconds, 0.0);
        }
        round.lastHop = line->hop;
        summary_.statistics.Add(sample);
        observer_.Sample(sample);
        AskName(line->reporter.IsNone() ? line->address : line->reporter, network_.Now());
    }
}

void Rounds::EndFinished() {
    for (auto it = running_.begin(); it != running_.end();) {
        if (!it->engine->Finished()) {
            ++it;
            continue;
        }
        const TraceEnd end = it->engine->End();
        ++summary_.roundsEnded;
        if (it->number > latestEnded_) {
            latestEnded_ = it->number;
            summary_.end = end;
            summary_.lastRound = it->number;
        }
        if (end == TraceEnd::Reached || end == TraceEnd::ErrorLine) {
            reachedDepth_ = std::max(reachedDepth_, it->lastHop);
        }
        observer_.RoundEnded(it->number, end);
        it = running_.erase(it);
    }
}

void Rounds::Hear(TraceNews news, Clock::time_point woke) {
    // Each round hears the answers to its own probes, then judges its deadlines.
    std::vector<std::vector<ProbeAnswer>> heard(running_.size());
    for (const ProbeAnswer& answer : news.answers) {
        if (!answer.sequence) {
            continue;  // a local error that names no probe: its probe times out
        }
        for (std::size_t i = 0; i < running_.size(); ++i) {
            Round& round = running_[i];
            const auto offset = static_cast<std::uint16_t>(*answer.sequence - round.firstSequence);
            if (offset < round.maxHops) {
                const std::int32_t ttl = offset + 1;
                round.answeredAt.emplace(ttl, answer.at);
                if (answer.answer.status != IpStatus::TtlExpiredTransit) {
                    round.endTtl = std::min(round.endTtl.value_or(ttl), ttl);
                }
                if (answer.answer.status == IpStatus::Success) {
                    targetDistance_ = std::min(targetDistance_.value_or(ttl), ttl);
                }
                heard[i].push_back(answer);
                break;
            }
        }
    }
    if (networks_) {
        for (NetworkLookups::Done& done : networks_->Take(std::move(news.texts), woke)) {
            Networked(done.key, std::move(done.network));
        }
    }
    for (NameAnswer& name : names_.Take(std::move(news.names), woke)) {
        Named(name.key, std::move(name.name));
    }
    for (std::size_t i = 0; i < running_.size(); ++i) {
        running_[i].engine->Heard(heard[i], std::min(news.readUpTo, woke));
    }
}

RoundsSummary Rounds::Run() {
    // No address, nothing to probe: rounds would only wait.
    if (options_.trace.maxHops < 1 || target_.IsNone()) {
        return std::move(summary_);
    }
    baseSequence_ = network_.FirstSequence();
    const bool targetAsked = options_.trace.names && !target_.IsNone();
    if (targetAsked) {
        network_.LookUp(TargetKey, target_);
        names_.Asked(TargetKey, network_.Now());
    }
    nextStart_ = network_.Now();
    for (;;) {
        if (network_.Stopped()) {
            summary_.end = TraceEnd::Stopped;
            break;
        }
        const auto now = network_.Now();
        const bool room = static_cast<std::int32_t>(running_.size()) < mostAtOnce_;
        if (MoreToStart() && room && now >= nextStart_) {
            StartRound(now);
        }
        auto wake = MoreToStart() && room ? nextStart_ : now + IdleStep;
        for (Round& round : running_) {
            SendProbes(round, now, wake);
            TakeLines(round);
        }
        EndFinished();
        const bool networksPending = networks_ && !networks_->Empty();
        if (!MoreToStart() && running_.empty() && names_.Empty() && !networksPending) {
            break;
        }
        wake = names_.Until(wake);
        if (networks_) {
            wake = networks_->Until(wake);
        }

        const auto until = std::max(wake, now);
        const auto waitFrom = network_.Now();
        TraceNews news = network_.Wait(until);
        const auto woke = network_.Now();
        // The wait was due to end at `until` or at the first answer's arrival, whichever came
        // first; far later means the process was not running.
        auto due = until;
        for (const ProbeAnswer& answer : news.answers) {
            due = std::min(due, answer.at);
        }
        names_.Woke(std::max(due, waitFrom), woke);
        Hear(std::move(news), woke);
    }
    return std::move(summary_);
}

}  // namespace

RoundsSummary RunRounds(const IpAddress& target, const RoundsOptions& options,
                        TraceNetwork& network, RoundsObserver& observer,
                        std::chrono::milliseconds patience) {
    return Rounds(target, options, network, observer, patience).Run();
}

RoundsSummary TraceRounds(const IpAddress& target, const RoundsOptions& options,
                          RoundsObserver& observer, TraceStop* stop) {
    SystemTraceNetwork network(target, stop);
    if (!network.IcmpRefusal().empty()) {
        // Rounds that can send nothing would only wait: the reason comes at once.
        RoundsSummary summary;
        summary.icmpRefusal = network.IcmpRefusal();
        return summary;
    }
    return RunRounds(target, options, network, observer, network.Resolver().Patience());
}

}  // namespace Pinger
