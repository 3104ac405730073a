#pragma once

// The trace loop: the engine driven over a TraceNetwork, lines handed out as they are known.

#include <chrono>

#include "probe/host_address.h"
#include "probe/trace_network.h"
#include "probe/trace_outcome.h"

namespace Pinger {

// The longest a reverse lookup is waited for before its line goes out without a name: the
// system resolver's own configured time (resolv.conf's timeout x attempts).
std::chrono::milliseconds NamePatience();

// Traces `target` over `network`; `patience` bounds every reverse lookup's wait.
TraceSummary RunTrace(const IpAddress& target, const TraceOptions& options, TraceNetwork& network,
                      TraceLines& lines, std::chrono::milliseconds patience);

}  // namespace Pinger
