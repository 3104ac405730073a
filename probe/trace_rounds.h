#pragma once

// A trace in rounds: each round probes every hop up to the target once, as a single trace
// does (the same engine and policy), rounds start `interval` apart, and each hop's outcome goes
// to the statistics as soon as its round's line is known.

#include <chrono>
#include <cstdint>
#include <string>

#include "probe/ip_address.h"
#include "probe/round_statistics.h"
#include "probe/trace_network.h"
#include "probe/trace_outcome.h"

namespace Pinger {

inline constexpr std::chrono::milliseconds DefaultRoundInterval{1000};
// The shortest interval between rounds a caller may ask for.
inline constexpr std::chrono::milliseconds MinRoundInterval{100};
inline constexpr std::chrono::milliseconds MaxRoundInterval{3600000};

struct RoundsOptions {
    TraceOptions trace;
    // 0: until stopped.
    std::int32_t rounds = 10;
    // Between the starts of two rounds, and so between two probes to one router: 1 s unless
    // asked otherwise, never below MinRoundInterval.
    std::chrono::milliseconds interval = DefaultRoundInterval;
};

// Whoever follows the rounds as they run; called on the tracing thread, never after a stop.
class RoundsObserver {
  public:
    virtual ~RoundsObserver() = default;
    virtual void Sample(const RoundSample& /*sample*/) {}
    virtual void Named(const IpAddress& /*address*/, const std::string& /*name*/) {}
    virtual void TargetNamed(const std::string& /*name*/) {}
    // The network of a responder, when asked (TraceOptions::networks) and known.
    virtual void Networked(const IpAddress& /*address*/, const HopNetwork& /*network*/) {}
    virtual void RoundStarted(std::int32_t /*round*/) {}
    virtual void RoundEnded(std::int32_t /*round*/, TraceEnd /*end*/) {}
};

struct RoundsSummary {
    RoundStatistics statistics;
    std::int32_t roundsEnded = 0;
    // How the latest round to end ended (the one with the highest number); Stopped when a stop
    // came, MaxHops when none ended.
    TraceEnd end = TraceEnd::MaxHops;
    std::int32_t lastRound = 0;  // the number of the round that gave `end`; 0: none
    std::string targetName;
    // Why no ICMP socket could be opened, as the system said; empty when one was.
    std::string icmpRefusal;
};

class TraceStop;

// Runs the rounds over `network`; `patience` bounds every reverse lookup's wait.
RoundsSummary RunRounds(const IpAddress& target, const RoundsOptions& options,
                        TraceNetwork& network, RoundsObserver& observer,
                        std::chrono::milliseconds patience);

// The same over the system's ICMP socket and resolver; `stop` may be null.
RoundsSummary TraceRounds(const IpAddress& target, const RoundsOptions& options,
                          RoundsObserver& observer, TraceStop* stop);

}  // namespace Pinger
