#pragma once

#include <string>

#include "probe/pinger.h"

namespace Pelorin {

// What a screen reader says of a trace besides its lines, in French.

// As the route sets out: the target as typed, and its address where the two differ
// (« Trace vers localhost, adresse 127.0.0.1 »).
std::string StartSpeech(const std::string& target, const std::string& dotted);

// How the route ended: reached in N hops, not reached, stopped, or on an error line at hop N,
// with who reported the error where someone did.
std::string EndSpeech(const Pinger::TraceSummary& summary);

}  // namespace Pelorin
