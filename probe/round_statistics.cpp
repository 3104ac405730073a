#include "probe/round_statistics.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "probe/ip_status.h"

namespace Pinger {

namespace {

constexpr double Z = 1.959963984540054;  // the normal quantile of 97.5 %

}  // namespace

Interval WilsonInterval(std::int32_t lost, std::int32_t sent) {
    if (sent <= 0) {
        return {};
    }
    const double n = sent;
    const double p = std::clamp(lost, 0, sent) / n;
    const double z2 = Z * Z;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    const double half = Z / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

SampleKind KindOf(const HopOutcome& outcome) {
    if (outcome.result == ProbeTimedOut) {
        return SampleKind::Timeout;
    }
    if (outcome.result == ProbeFailed) {
        // A local failure names nobody; an error from the path names who sent it.
        return outcome.reporter.IsNone() ? SampleKind::NotSent : SampleKind::Error;
    }
    return outcome.status == IpStatus::Success ? SampleKind::Reply : SampleKind::Router;
}

bool Answered(SampleKind kind) {
    return kind == SampleKind::Reply || kind == SampleKind::Router || kind == SampleKind::Error;
}

void RoundStatistics::AddAnswer(Accumulator& hop, std::int32_t round, double ms) {
    ++hop.received;
    const double delta = ms - hop.mean;
    hop.mean += delta / hop.received;
    hop.squares += delta * (ms - hop.mean);
    hop.best = hop.received == 1 ? ms : std::min(hop.best, ms);
    hop.worst = hop.received == 1 ? ms : std::max(hop.worst, ms);
    // The gaps between answers in round order, whichever round's answer comes first.
    const auto [at, inserted] = hop.answersByRound.emplace(round, ms);
    if (!inserted) {
        return;
    }
    const auto next = std::next(at);
    const bool hasNext = next != hop.answersByRound.end();
    const bool hasPrevious = at != hop.answersByRound.begin();
    if (hasPrevious) {
        hop.gaps += std::abs(ms - std::prev(at)->second);
    }
    if (hasNext) {
        hop.gaps += std::abs(next->second - ms);
    }
    if (hasPrevious && hasNext) {
        hop.gaps -= std::abs(next->second - std::prev(at)->second);
    }
}

void RoundStatistics::Add(const RoundSample& sample) {
    const HopOutcome& outcome = sample.outcome;
    if (outcome.hop < 1) {
        return;
    }
    Accumulator& hop = hops_[outcome.hop];
    const SampleKind kind = KindOf(outcome);
    RoundRecord record{
        sample.round,   kind,
        outcome.status, outcome.reporter.IsNone() ? outcome.address : outcome.reporter,
        std::nullopt,   outcome.cause};
    if (kind != SampleKind::NotSent) {
        ++hop.sent;
    }
    if (Answered(kind)) {
        const double ms =
            sample.milliseconds.value_or(static_cast<double>(std::max(outcome.result, 0)));
        record.milliseconds = ms;
        AddAnswer(hop, sample.round, ms);
        auto known = std::find_if(hop.responders.begin(), hop.responders.end(),
                                  [&](const auto& r) { return r.address == record.from; });
        if (known == hop.responders.end()) {
            known = hop.responders.insert(hop.responders.end(), {record.from, 0, 0, {}});
        }
        ++known->answers;
        // What the responder said of itself in its latest round.
        if (sample.round >= known->latestRound) {
            known->latestRound = sample.round;
            known->extensions = outcome.extensions;
        }
    }
    hop.rounds.push_back(record);
}

void RoundStatistics::Named(const IpAddress& address, std::string name) {
    const auto known = std::find_if(names_.begin(), names_.end(),
                                    [&](const auto& n) { return n.first == address; });
    if (known == names_.end()) {
        names_.emplace_back(address, std::move(name));
    } else {
        known->second = std::move(name);
    }
}

void RoundStatistics::Networked(const IpAddress& address, const HopNetwork& network) {
    const auto known = std::find_if(networks_.begin(), networks_.end(),
                                    [&](const auto& n) { return n.first == address; });
    if (known == networks_.end()) {
        networks_.emplace_back(address, network);
    } else {
        known->second = network;
    }
}

std::int32_t RoundStatistics::HighestHop() const {
    // The target's nearest answer is the last row: a round whose probe to it was lost and
    // whose next probe reached it shows it one hop farther, which is not another hop.
    for (const auto& [hop, accumulator] : hops_) {
        if (std::any_of(accumulator.rounds.begin(), accumulator.rounds.end(),
                        [](const RoundRecord& r) { return r.kind == SampleKind::Reply; })) {
            return hop;
        }
    }
    return hops_.empty() ? 0 : hops_.rbegin()->first;
}

std::vector<HopStatistics> RoundStatistics::Hops() const {
    std::vector<HopStatistics> rows(static_cast<std::size_t>(HighestHop()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        HopStatistics& row = rows[i];
        row.hop = static_cast<std::int32_t>(i + 1);
        const auto found = hops_.find(row.hop);
        if (found == hops_.end()) {
            continue;
        }
        const Accumulator& hop = found->second;
        row.sent = hop.sent;
        row.received = hop.received;
        row.loss = hop.sent > 0 ? static_cast<double>(hop.sent - hop.received) / hop.sent : 0;
        row.lossInterval = WilsonInterval(hop.sent - hop.received, hop.sent);
        if (hop.received > 0) {
            row.last = hop.answersByRound.rbegin()->second;
            row.best = hop.best;
            row.mean = hop.mean;
            row.worst = hop.worst;
            row.deviation = hop.received > 1 ? std::sqrt(hop.squares / (hop.received - 1)) : 0.0;
            if (hop.answersByRound.size() > 1) {
                row.jitter = hop.gaps / static_cast<double>(hop.answersByRound.size() - 1);
            }
        }
        for (const auto& seen : hop.responders) {
            Responder responder{seen.address,    {},
                                seen.answers,    static_cast<double>(seen.answers) / hop.received,
                                seen.extensions, std::nullopt};
            const auto named = std::find_if(names_.begin(), names_.end(),
                                            [&](const auto& n) { return n.first == seen.address; });
            if (named != names_.end()) {
                responder.name = named->second;
            }
            const auto networked =
                std::find_if(networks_.begin(), networks_.end(),
                             [&](const auto& n) { return n.first == seen.address; });
            if (networked != networks_.end()) {
                responder.network = networked->second;
            }
            row.responders.push_back(std::move(responder));
        }
        std::stable_sort(
            row.responders.begin(), row.responders.end(),
            [](const Responder& a, const Responder& b) { return a.answers > b.answers; });
        row.rounds = hop.rounds;
    }

    // The forwarded loss: the least loss from each hop to the last, the silent ones aside.
    std::optional<std::size_t> least;
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (rows[i].sent > 0 && (!least || rows[i].loss < rows[*least].loss)) {
            least = i;
        }
        if (least) {
            rows[i].forwardedLoss = rows[*least].loss;
            rows[i].forwardedInterval = rows[*least].lossInterval;
        }
    }
    // A mark only where the rounds say so: the two intervals apart. The forwarded loss is the
    // least of several estimates, so below the truth by chance; against its whole interval, a
    // loss on the path is not taken for a router's limit.
    Interval before{0, 0};  // what the hops before forward
    for (HopStatistics& row : rows) {
        if (row.sent == 0) {
            continue;
        }
        row.limitsAnswers =
            row.loss > row.forwardedLoss && row.forwardedInterval.high < row.lossInterval.low;
        row.pathLossFromHere = row.forwardedLoss > 0 && before.high < row.forwardedInterval.low;
        before = row.forwardedInterval;
    }
    return rows;
}

}  // namespace Pinger
