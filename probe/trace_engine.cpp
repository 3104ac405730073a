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

std::int32_t TraceEngine::InFlightLimit() const {
    return timingDependent_ ? 1 : limit_;
}

std::optional<TraceEngine::Probe> TraceEngine::NextProbe(Clock::time_point now) {
    if (outstanding_ >= InFlightLimit() || nextTtl_ >= endHop_ ||
        nextTtl_ > static_cast<std::int32_t>(hops_.size())) {
        return std::nullopt;
    }
    if (outstanding_ > 0 && now < lastSent_ + Spread) {
        return std::nullopt;
    }
    const std::int32_t ttl = nextTtl_++;
    Hop& hop = hops_[static_cast<std::size_t>(ttl - 1)];
    hop.probing = Probing::Outstanding;
    hop.sentAt = now;
    hop.deadline = now + options_.wait;
    hop.outcome.hop = ttl;
    ++outstanding_;
    return Probe{ttl, static_cast<std::uint16_t>(firstSequence_ + ttl - 1)};
}

TraceEngine::Hop* TraceEngine::Probed(std::uint16_t sequence) {
    const auto ttl =
        static_cast<std::int32_t>(static_cast<std::uint16_t>(sequence - firstSequence_)) + 1;
    if (ttl < 1 || ttl >= nextTtl_) {
        return nullptr;
    }
    return &hops_[static_cast<std::size_t>(ttl - 1)];
}

TraceEngine::Hop* TraceEngine::Outstanding(std::uint16_t sequence) {
    Hop* hop = Probed(sequence);
    return hop != nullptr && hop->probing == Probing::Outstanding ? hop : nullptr;
}

void TraceEngine::Sent(std::uint16_t sequence, Clock::time_point at) {
    lastSent_ = std::max(lastSent_, at);
    if (Hop* hop = Outstanding(sequence)) {
        hop->sentAt = at;
        hop->deadline = at + options_.wait;
    }
}

void TraceEngine::SendFailed(std::uint16_t sequence, std::uint32_t status, Cause cause) {
    if (Hop* hop = Outstanding(sequence)) {
        Settle(*hop, status, 0, 0, cause);
    }
}

void TraceEngine::Heard(std::span<const ProbeAnswer> answers, Clock::time_point readUpTo) {
    for (const ProbeAnswer& answer : answers) {
        if (answer.sequence) {
            Answered(*answer.sequence, answer.answer, answer.at);
        }
    }
    // Only now: every answer that came before its deadline has been heard.
    Expire(readUpTo);
}

void TraceEngine::Answered(std::uint16_t sequence, const Answer& answer, Clock::time_point at) {
    Hop* hop = Probed(sequence);
    if (hop == nullptr) {
        return;  // another trace's
    }
    if (hop->probing == Probing::Settled) {
        // A duplicate, or the answer to a probe already timed out: only the latter says
        // anything, that this path answers later than the wait.
        timingDependent_ = timingDependent_ || hop->outcome.result == ProbeTimedOut;
        return;
    }
    if (at >= hop->deadline) {
        timingDependent_ = true;
        Settle(*hop, IpStatus::ReqTimedOut, 0, 0);
        return;
    }
    const auto roundTrip = std::chrono::floor<std::chrono::milliseconds>(at - hop->sentAt);
    Settle(*hop, answer.status, answer.address,
           static_cast<ProbeResult>(std::max<std::int64_t>(roundTrip.count(), 0)), answer.cause);
    hop->outcome.extensions = answer.extensions;
    const std::int64_t squared = std::int64_t{limit_} * limit_;
    limit_ = static_cast<std::int32_t>(
        std::min<std::int64_t>(options_.inFlight, std::max<std::int64_t>(2, squared)));
}

void TraceEngine::Expire(Clock::time_point now) {
    for (std::int32_t ttl = lines_ + 1; ttl < nextTtl_ && outstanding_ > 0; ++ttl) {
        Hop& hop = hops_[static_cast<std::size_t>(ttl - 1)];
        if (hop.probing == Probing::Outstanding && hop.deadline <= now) {
            Settle(hop, IpStatus::ReqTimedOut, 0, 0);
            limit_ = options_.inFlight;
        }
    }
}

std::optional<Clock::time_point> TraceEngine::NextDeadline() const {
    std::optional<Clock::time_point> earliest;
    for (std::int32_t ttl = lines_ + 1; ttl < nextTtl_; ++ttl) {
        const Hop& hop = hops_[static_cast<std::size_t>(ttl - 1)];
        if (hop.probing == Probing::Outstanding && (!earliest || hop.deadline < *earliest)) {
            earliest = hop.deadline;
        }
    }
    return earliest;
}

std::optional<Clock::time_point> TraceEngine::NextWake() const {
    std::optional<Clock::time_point> wake = NextDeadline();
    const bool more = outstanding_ > 0 && outstanding_ < InFlightLimit() && nextTtl_ < endHop_ &&
                      nextTtl_ <= static_cast<std::int32_t>(hops_.size());
    if (more && (!wake || lastSent_ + Spread < *wake)) {
        wake = lastSent_ + Spread;
    }
    return wake;
}

// As the one-probe exchange reads its reply record: a reply or a time-exceeded gives a time, a
// timeout -1, anything else an error; only a router's time-exceeded names another address
// than the target's, and a timed-out hop has none.
void TraceEngine::Settle(Hop& hop, std::uint32_t status, const IpAddress& reporter,
                         ProbeResult roundTrip, Cause cause) {
    hop.probing = Probing::Settled;
    --outstanding_;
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

std::optional<TraceEngine::Lookup> TraceEngine::NextLookup() {
    // Lowest hop first; a hop above one still unsettled that knows its address need not wait.
    const std::int32_t last = std::min(LastLine(), nextTtl_ - 1);
    for (std::int32_t ttl = lookupFrom_; ttl <= last; ++ttl) {
        Hop& hop = hops_[static_cast<std::size_t>(ttl - 1)];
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
    Hop& named = hops_[static_cast<std::size_t>(hop - 1)];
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
        return hops_[static_cast<std::size_t>(endHop_ - 1)].outcome.result == ProbeFailed
                   ? TraceEnd::ErrorLine
                   : TraceEnd::Reached;
    }
    return TraceEnd::MaxHops;
}

}  // namespace Pinger
