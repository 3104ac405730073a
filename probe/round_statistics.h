#pragma once

// Per-hop statistics of a trace run in rounds: what each hop answered, its round trips, who
// answered it, and what its loss means. A loss seen at one hop that the hops after it do not
// share is the router declining to answer (its ICMP limit), not packets lost on the path.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "probe/ip_address.h"
#include "probe/trace_outcome.h"

namespace Pinger {

// A 95 % interval for a proportion, as fractions of 1.
struct Interval {
    double low = 0;
    double high = 1;
    friend bool operator==(const Interval&, const Interval&) = default;
};

// Wilson's score interval for `lost` of `sent` (95 %): 3 of 10 gives 0.108-0.603. Nothing
// sent gives 0-1.
Interval WilsonInterval(std::int32_t lost, std::int32_t sent);

// One hop's outcome in one round, as the rounds hand it over.
struct RoundSample {
    std::int32_t round = 0;  // from 1
    HopOutcome outcome;      // the round's line for that hop (its name is not read)
    // The round trip to the microsecond, when an answer came in time; outcome.result holds
    // the whole milliseconds the single trace shows.
    std::optional<double> milliseconds;
};

// What a sample says, for each round's record.
enum class SampleKind {
    Reply,    // the target answered
    Router,   // a router's time-exceeded
    Error,    // an error from the path (the « Err! » line)
    Timeout,  // nothing in time
    NotSent,  // the probe could not be sent (a local failure)
};

SampleKind KindOf(const HopOutcome& outcome);
// An answer came from the path in time: a reply, a time-exceeded or an error message.
bool Answered(SampleKind kind);

// One round of one hop, kept for the document that lists every round.
struct RoundRecord {
    std::int32_t round = 0;
    SampleKind kind = SampleKind::Timeout;
    std::uint32_t status = 0;
    IpAddress from;                      // who answered; none for a timeout
    std::optional<double> milliseconds;  // with an answer
    Cause cause = Cause::None;           // why a probe could not be sent, when known
};

struct Responder {
    IpAddress address;
    std::string name;  // as shown; empty when none (yet)
    std::int32_t answers = 0;
    double share = 0;  // of the hop's answers, 0-1
    // What it said of itself in its ICMP error of the latest round it answered, and its
    // network when asked and known.
    Icmp::Extensions extensions;
    std::optional<HopNetwork> network;
};

struct HopStatistics {
    std::int32_t hop = 0;
    std::int32_t sent = 0;
    std::int32_t received = 0;
    double loss = 0;  // own loss, 0-1
    Interval lossInterval;
    // The loss that continues to the hops after it: the least loss of this hop and every later
    // one, and the interval of the hop that has it.
    double forwardedLoss = 0;
    Interval forwardedInterval;
    // The own loss lies clearly above the forwarded one (the forwarded interval ends below the
    // own loss's): the router limits its answers while the packets pass.
    bool limitsAnswers = false;
    // The forwarded loss starts or grows clearly at this hop (the interval of what the hops
    // before forward ends below this hop's forwarded interval): loss on the path from this hop
    // on.
    bool pathLossFromHere = false;
    // Round trips in ms, of the answers in time; none without any.
    std::optional<double> last;
    std::optional<double> best;
    std::optional<double> mean;
    std::optional<double> worst;
    std::optional<double> deviation;  // sample standard deviation; 0 for one answer
    std::optional<double> jitter;     // mean gap between consecutive answers; none below two
    // Every address that answered, most answers first (ties: the first to answer first).
    std::vector<Responder> responders;
    std::vector<RoundRecord> rounds;  // in the order they came
};

// The French marks of a hop's loss, for the text table, the window and the document.
inline constexpr std::string_view LimitsAnswersMark =
    "le routeur limite ses réponses\u00a0; les paquets passent";
inline constexpr std::string_view PathLossMark = "perte sur le chemin à partir de ce saut";

class RoundStatistics {
  public:
    // One hop's outcome in one round; rounds may come interleaved, hops in any order.
    void Add(const RoundSample& sample);
    // The name shown for a responder, once known.
    void Named(const IpAddress& address, std::string name);
    // A responder's network, once known.
    void Networked(const IpAddress& address, const HopNetwork& network);
    // The hops from 1 to the last row, with their figures.
    std::vector<HopStatistics> Hops() const;
    // The last row: the nearest hop the target answered at, else the highest hop that had a
    // sample; 0 before any.
    std::int32_t HighestHop() const;

  private:
    struct Accumulator {
        std::int32_t sent = 0;
        std::int32_t received = 0;
        // Welford's running mean and sum of squared deviations.
        double mean = 0;
        double squares = 0;
        double best = 0;
        double worst = 0;
        double gaps = 0;                  // sum of |difference| between answers in round order
        std::vector<RoundRecord> rounds;  // in the order they came
        std::map<std::int32_t, double> answersByRound;  // the gaps and the latest, by round
        struct Seen {
            IpAddress address;
            std::int32_t answers = 0;
            std::int32_t latestRound = 0;
            Icmp::Extensions extensions;
        };
        std::vector<Seen> responders;  // by first answer
    };
    void AddAnswer(Accumulator& hop, std::int32_t round, double ms);

    std::map<std::int32_t, Accumulator> hops_;
    std::vector<std::pair<IpAddress, std::string>> names_;
    std::vector<std::pair<IpAddress, HopNetwork>> networks_;
};

}  // namespace Pinger
