#include "probe/trace_engine.h"

#include <algorithm>

#include "probe/ip_status.h"
#include "probe/trace_line.h"

namespace Pinger {

TraceEngine::TraceEngine(const IpAddress& target, const TraceOptions& options,
                         std::uint16_t firstSequence)
    : target_(target),
      options_(options),
      firstSequence_(firstSequence),
      hops_(static_cast<std::size_t>(std::max<std::int32_t>(options.maxHops, 0))),
      endHop_(std::max<std::int32_t>(options.maxHops, 0) + 1) {
    options_.inFlight = std::max(options_.inFlight, 1);
}

const TraceEngine::Hop* TraceEngine::LowestOutstanding() const {
    for (std::int32_t ttl = final_ + 1; ttl < nextTtl_; ++ttl) {
        if (At(ttl).probing == Probing::Outstanding) {
            return &At(ttl);
        }
    }
    return nullptr;
}

std::int32_t TraceEngine::Known() const {
    for (std::int32_t ttl = nextTtl_ - 1; ttl > deepest_; --ttl) {
        if (At(ttl).probing == Probing::Dark || At(ttl).probing == Probing::Settled) {
            return ttl;
        }
    }
    return deepest_;
}

std::optional<Clock::time_point> TraceEngine::DarkStretchAt() const {
    const Hop* lowest = LowestOutstanding();
    if (lowest == nullptr) {
        return std::nullopt;
    }
    return lowest->sentAt + 2 * deepestTrip_ + DarkAfter;
}

std::int32_t TraceEngine::Reach(Clock::time_point now) const {
    // The lowest probe still out has waited well past what the path's round trips say: the
    // stretch is dark, and every probe sent so far has gone as far as it will.
    if (const auto dark = DarkStretchAt(); dark && now >= *dark) {
        return nextTtl_ - 1;
    }
    return Known();
}

std::optional<TraceEngine::Probe> TraceEngine::NextProbe(Clock::time_point now) {
    if (nextTtl_ > LastLine() || outstanding_ >= options_.inFlight ||
        nextTtl_ > Reach(now) + Ahead || (outstanding_ > 0 && now < lastSent_ + Spread)) {
        return std::nullopt;
    }
    const std::int32_t ttl = nextTtl_++;
    Hop& hop = At(ttl);
    hop.probing = Probing::Outstanding;
    hop.sentAt = now;
    hop.deadline = now + options_.wait;
    hop.outcome.hop = ttl;
    ++outstanding_;
    lastSent_ = std::max(lastSent_, now);
    return Probe{ttl, static_cast<std::uint16_t>(firstSequence_ + ttl - 1)};
}

TraceEngine::Hop* TraceEngine::Probed(std::uint16_t sequence) {
    const auto ttl =
        static_cast<std::int32_t>(static_cast<std::uint16_t>(sequence - firstSequence_)) + 1;
    if (ttl < 1 || ttl >= nextTtl_) {
        return nullptr;
    }
    return &At(ttl);
}

void TraceEngine::Sent(std::uint16_t sequence, Clock::time_point at) {
    lastSent_ = std::max(lastSent_, at);
    if (Hop* hop = Probed(sequence); hop != nullptr && hop->probing == Probing::Outstanding) {
        hop->sentAt = at;
        hop->deadline = at + options_.wait;
    }
}

void TraceEngine::SendFailed(std::uint16_t sequence, std::uint32_t status, Cause cause) {
    if (Hop* hop = Probed(sequence); hop != nullptr && hop->probing == Probing::Outstanding) {
        Settle(*hop, status, 0, 0, cause);
        Advance();
    }
}

void TraceEngine::Heard(std::span<const ProbeAnswer> answers, Clock::time_point readUpTo) {
    for (const ProbeAnswer& answer : answers) {
        if (answer.sequence) {
            Answered(*answer.sequence, answer.answer, answer.at);
        }
    }
    // Only now: every answer that came before a deadline or a hold's end has been heard.
    Judge(readUpTo);
    Advance();
}

void TraceEngine::Passed(std::int32_t below) {
    for (std::int32_t ttl = below - 1; ttl > final_; --ttl) {
        At(ttl).passed = true;
    }
}

void TraceEngine::Answered(std::uint16_t sequence, const Answer& answer, Clock::time_point at) {
    Hop* found = Probed(sequence);
    // Another trace's, a duplicate, or one after the line was final.
    if (found == nullptr || found->probing == Probing::Settled ||
        (found->probing == Probing::Dark && at >= HoldEnd(found->outcome.hop))) {
        return;
    }
    Hop& hop = *found;
    const std::int32_t ttl = hop.outcome.hop;
    const auto trip = std::max(at - hop.sentAt, Clock::duration::zero());
    if (hop.probing == Probing::Outstanding && at < hop.deadline) {
        hop.answeredInTime = true;
        hop.trip = trip;
        Settle(
            hop, answer.status, answer.address,
            static_cast<ProbeResult>(std::chrono::floor<std::chrono::milliseconds>(trip).count()),
            answer.cause);
        hop.outcome.extensions = answer.extensions;
        Passed(ttl);
        if (answer.status == IpStatus::TtlExpiredTransit && ttl > deepest_) {
            deepest_ = ttl;
            deepestTrip_ = trip;
        }
        return;
    }
    // After the wait: the line reads « Timeout », unless the answer is an error.
    switch (answer.status) {
        case IpStatus::Success:
            // The target, reached late: the trace ends here, and says how late.
            Settle(hop, IpStatus::ReqTimedOut, 0, 0);
            hop.outcome.reporter = answer.address;
            hop.outcome.late = static_cast<ProbeResult>(
                std::chrono::floor<std::chrono::milliseconds>(trip).count());
            endHop_ = std::min(endHop_, ttl);
            break;
        case IpStatus::TtlExpiredTransit:
            // A slow router: what was sent past it went on.
            Settle(hop, IpStatus::ReqTimedOut, 0, 0);
            Passed(ttl);
            break;
        default:
            Settle(hop, answer.status, answer.address, 0, answer.cause);
            hop.outcome.extensions = answer.extensions;
            break;
    }
}

Clock::time_point TraceEngine::HoldEnd(std::int32_t ttl) const {
    const Hop& hop = At(ttl);
    if (hop.passed) {
        return hop.deadline;
    }
    Clock::duration trip{};
    for (std::int32_t below = ttl - 1; below >= 1; --below) {
        const Hop& router = At(below);
        if (router.answeredInTime && router.outcome.status == IpStatus::TtlExpiredTransit) {
            trip = router.trip;
            break;
        }
    }
    return std::max(hop.deadline, hop.sentAt + trip + NeighbourWait);
}

void TraceEngine::Judge(Clock::time_point now) {
    for (std::int32_t ttl = final_ + 1; ttl < nextTtl_; ++ttl) {
        Hop& hop = At(ttl);
        if (hop.probing == Probing::Outstanding && hop.deadline <= now) {
            hop.probing = Probing::Dark;
            --outstanding_;
        }
        if (hop.probing == Probing::Dark && HoldEnd(ttl) <= now) {
            Settle(hop, IpStatus::ReqTimedOut, 0, 0);
        }
    }
}

std::optional<Clock::time_point> TraceEngine::NextDeadline() const {
    std::optional<Clock::time_point> earliest;
    for (std::int32_t ttl = final_ + 1; ttl < nextTtl_ && ttl <= LastLine(); ++ttl) {
        const Hop& hop = At(ttl);
        std::optional<Clock::time_point> at;
        if (hop.probing == Probing::Outstanding) {
            at = hop.deadline;
        } else if (hop.probing == Probing::Dark) {
            at = HoldEnd(ttl);
        }
        if (at && (!earliest || *at < *earliest)) {
            earliest = at;
        }
    }
    return earliest;
}

std::optional<Clock::time_point> TraceEngine::NextWake() const {
    std::optional<Clock::time_point> wake = NextDeadline();
    const auto earlier = [&wake](Clock::time_point at) {
        if (!wake || at < *wake) {
            wake = at;
        }
    };
    if (nextTtl_ <= LastLine() && outstanding_ < options_.inFlight) {
        // A probe may leave once the spread is over, and beyond Ahead once the probes out
        // count as a dark stretch.
        std::optional<Clock::time_point> allowed;
        if (nextTtl_ <= Known() + Ahead) {
            allowed = lastSent_ + Spread;
        } else if (const auto dark = DarkStretchAt()) {
            allowed = std::max(*dark, lastSent_ + Spread);
        }
        if (allowed && outstanding_ > 0) {
            earlier(*allowed);
        }
    }
    return wake;
}

// As the one-probe exchange reads its reply record: a reply or a time-exceeded gives a time, a
// timeout -1, anything else an error; only a router's time-exceeded names another address
// than the target's, and a timed-out hop has none.
void TraceEngine::Settle(Hop& hop, std::uint32_t status, const IpAddress& reporter,
                         ProbeResult roundTrip, Cause cause) {
    if (hop.probing == Probing::Outstanding) {
        --outstanding_;
    }
    hop.probing = Probing::Settled;
    HopOutcome& outcome = hop.outcome;
    outcome.status = status;
    outcome.cause = cause;
    outcome.reporter = reporter;
    switch (status) {
        case IpStatus::Success:
            outcome.result = roundTrip;
            outcome.address = target_;
            break;
        case IpStatus::ReqTimedOut:
            outcome.result = ProbeTimedOut;
            outcome.address = 0;
            outcome.reporter = 0;
            break;
        case IpStatus::TtlExpiredTransit:
            outcome.result = roundTrip;
            outcome.address = reporter;
            break;
        default:
            outcome.result = ProbeFailed;
            outcome.address = target_;
            break;
    }
    if (outcome.result == ProbeFailed ||
        (!outcome.address.IsNone() && outcome.address == target_)) {
        endHop_ = std::min(endHop_, outcome.hop);
    }
    // The name of 0.0.0.0 is empty without asking; a timed-out hop has none.
    hop.naming = options_.names && outcome.result != ProbeTimedOut && !outcome.address.IsNone()
                     ? Naming::Wanted
                     : Naming::Known;
}

void TraceEngine::Advance() {
    while (final_ < LastLine() && At(final_ + 1).probing == Probing::Settled) {
        ++final_;
        if (const std::int32_t period = LoopPeriod(final_); period > 0) {
            loopPeriod_ = period;
            endHop_ = std::min(endHop_, final_);
        }
    }
}

std::int32_t TraceEngine::LoopPeriod(std::int32_t last) const {
    const auto router = [this](std::int32_t ttl) -> const IpAddress* {
        const HopOutcome& outcome = At(ttl).outcome;
        return outcome.result >= 0 && outcome.status == IpStatus::TtlExpiredTransit
                   ? &outcome.address
                   : nullptr;
    };
    for (std::int32_t period = 2; LoopCycles * period <= last; ++period) {
        const std::int32_t first = last - LoopCycles * period + 1;
        bool cycle = true;
        for (std::int32_t ttl = first; ttl <= last && cycle; ++ttl) {
            const IpAddress* here = router(ttl);
            cycle = here != nullptr && (ttl + period > last || [&] {
                        const IpAddress* again = router(ttl + period);
                        return again != nullptr && *again == *here;
                    }());
            // The routers of one cycle are distinct: a shorter cycle is the loop instead.
            for (std::int32_t other = first; cycle && other < ttl && ttl < first + period;
                 ++other) {
                cycle = !(*router(other) == *here);
            }
        }
        if (cycle) {
            return period;
        }
    }
    return 0;
}

std::vector<IpAddress> TraceEngine::LoopRouters() const {
    std::vector<IpAddress> routers;
    if (loopPeriod_ > 0) {
        for (std::int32_t ttl = endHop_ - LoopCycles * loopPeriod_ + 1;
             ttl <= endHop_ - (LoopCycles - 1) * loopPeriod_; ++ttl) {
            routers.push_back(At(ttl).outcome.address);
        }
    }
    return routers;
}

std::optional<TraceEngine::Lookup> TraceEngine::NextLookup() {
    // Lowest hop first; a hop above one still unsettled that knows its address need not wait.
    const std::int32_t last = std::min(LastLine(), nextTtl_ - 1);
    for (std::int32_t ttl = lookupFrom_; ttl <= last; ++ttl) {
        Hop& hop = At(ttl);
        if (hop.naming == Naming::Wanted) {
            hop.naming = Naming::Asked;
            return Lookup{ttl, hop.outcome.address};
        }
        if (ttl == lookupFrom_ && hop.probing == Probing::Settled) {
            ++lookupFrom_;
        }
    }
    return std::nullopt;
}

void TraceEngine::Named(std::int32_t hop, std::string name) {
    if (hop < 1 || hop > static_cast<std::int32_t>(hops_.size())) {
        return;
    }
    Hop& named = At(hop);
    if (named.naming == Naming::Asked) {
        named.name = std::move(name);
        named.naming = Naming::Known;
    }
}

void TraceEngine::Networked(std::int32_t hop, HopNetwork network) {
    if (hop >= 1 && hop <= static_cast<std::int32_t>(hops_.size())) {
        hops_[static_cast<std::size_t>(hop - 1)].outcome.network = std::move(network);
    }
}

std::int32_t TraceEngine::LastLine() const {
    return std::min(endHop_, static_cast<std::int32_t>(hops_.size()));
}

std::optional<HopOutcome> TraceEngine::NextLine() {
    if (lines_ >= LastLine()) {
        return std::nullopt;
    }
    Hop& hop = hops_[static_cast<std::size_t>(lines_)];
    if (hop.probing != Probing::Settled || hop.naming != Naming::Known) {
        return std::nullopt;
    }
    ++lines_;
    HopOutcome& outcome = hop.outcome;
    // Only a timed-out hop has no address; an error shows the target's, even 0.0.0.0.
    const std::string address =
        outcome.result == ProbeTimedOut ? std::string() : AddressText(outcome.address);
    outcome.name = hop.name;
    outcome.line = TraceLine(outcome.hop, TraceStatusText(outcome.result), address, hop.name,
                             AddressColumnWidthFor(target_.family));
    return outcome;
}

bool TraceEngine::Finished() const {
    return lines_ >= LastLine();
}

TraceEnd TraceEngine::End() const {
    if (endHop_ <= static_cast<std::int32_t>(hops_.size()) && lines_ >= endHop_) {
        if (loopPeriod_ > 0) {
            return TraceEnd::Loop;
        }
        const HopOutcome& last = At(endHop_).outcome;
        if (last.result == ProbeFailed) {
            return TraceEnd::ErrorLine;
        }
        return last.late >= 0 ? TraceEnd::ReachedLate : TraceEnd::Reached;
    }
    return TraceEnd::MaxHops;
}

}  // namespace Pinger
