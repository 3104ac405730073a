#pragma once

// The trace loop: the engine driven over a TraceNetwork, lines handed out as they are known.

#include <chrono>

#include "probe/host_address.h"
#include "probe/trace_network.h"
#include "probe/trace_outcome.h"

namespace Pinger {

// Traces `target` over `network`; `patience` bounds every reverse lookup's wait
// (SystemTraceNetwork::Resolver().Patience() for the system's resolver).
TraceSummary RunTrace(const IpAddress& target, const TraceOptions& options, TraceNetwork& network,
                      TraceLines& lines, std::chrono::milliseconds patience);

}  // namespace Pinger
