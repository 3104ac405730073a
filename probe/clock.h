#pragma once

#include <chrono>

namespace Pinger {

// The one clock of probes, answers, deadlines and lookups: monotonic, never set back.
using Clock = std::chrono::steady_clock;

}  // namespace Pinger
