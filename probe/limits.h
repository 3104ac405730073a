#pragma once

// The fixed figures of ping and trace, each defined once.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace Pinger {

// A trace probe's own deadline, from its own send, unless the caller says otherwise.
inline constexpr std::chrono::milliseconds ProbeWait{2500};
// The longest deadline a trace probe may be given.
inline constexpr std::chrono::milliseconds MaxProbeWait{60000};
// Probes of one trace outstanding at once, unless the caller says otherwise: as many as the
// path allows (the trace engine's rule bounds them).
inline constexpr int ProbesInFlight = 255;
// Reverse lookups of one trace running at once.
inline constexpr int MaxLookupsAtOnce = 16;

// The data of every echo request of ping and trace.
inline constexpr std::string_view EchoPayload = "PINGECHOICMPTEST";

// The one echo of PingTarget and PingPayload.
inline constexpr std::chrono::milliseconds PingTimeout{2000};
inline constexpr std::int32_t PingTtl = 128;

// The fixed-pitch face of the trace list.
inline constexpr std::string_view ListFontName = "Courier New";

}  // namespace Pinger
