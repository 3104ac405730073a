#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "probe/pinger.h"

namespace Pelorin {

// A wait in seconds as the user reads it, with a decimal comma: "2,5 s", "60 s".
std::string SecondsText(std::chrono::milliseconds wait);

// Why a trace line reads "Err!" or "Timeout", in one French phrase ("hôte inaccessible,
// signalé par 198.18.1.2", "aucune réponse en 2,5 s"); empty for a line with a time.
// `target` is the traced address, `wait` each probe's deadline, `icmpRefusal` the trace's
// (TraceSummary::icmpRefusal), `typed` the target as typed (which says why a target refused
// before any lookup has no address).
std::string LineReason(const Pinger::HopOutcome& outcome, const Pinger::IpAddress& target,
                       std::chrono::milliseconds wait, const std::string& icmpRefusal,
                       const std::string& typed = {});

// What the line's router said of itself, one French phrase each, shown after the reason:
// « reçu sur l'interface eth1 (198.18.3.1, MTU 1500) », « étiquettes MPLS : 16004 (TC 0,
// TTL 1) », then its network when asked for, « réseau AS64496 (EXAMPLE-NET, ZZ) ». Empty for
// most lines.
std::vector<std::string> LineDetails(const Pinger::HopOutcome& outcome);

// The line as --report -e writes it: the line, then each detail in brackets.
std::string LineWithDetails(const Pinger::HopOutcome& outcome);

// Why a trace that ran ended where it did, when its last line does not say it alone: the
// routers of a loop (« boucle de routage entre 198.18.1.2 (r2.lab) et 198.18.2.2 (r3.lab) »), or
// the target's answer after the wait. Empty for every other end.
std::string EndReason(const Pinger::TraceSummary& summary, std::chrono::milliseconds wait);

// For a target that answered after the wait: the -w that would have waited for it, in seconds.
int WaitThatWouldDo(const Pinger::TraceSummary& summary);

}  // namespace Pelorin
