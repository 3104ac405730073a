#pragma once

// What a router's ICMP extensions, and the network its address belongs to, say of a line, in
// French, one phrase each: the line's details (its tooltip, what a screen reader hears, the
// text report's -e).

#include <optional>
#include <string>
#include <vector>

#include "probe/icmp_extensions.h"
#include "probe/trace_outcome.h"

namespace Pinger {

// « reçu sur l'interface eth1 (198.18.3.1, MTU 1500) »; the index stands for a missing name
// (« l'interface n° 3 »), and what the router left out is not shown. The name is shown safe.
std::string InterfaceText(const Icmp::InterfaceInfo& info);

// « étiquettes MPLS : 16004 (TC 0, TTL 1), 24005 (TC 5, TTL 1) », top of the stack first, with
// a no-break space before the colon.
std::string MplsText(const std::vector<Icmp::MplsEntry>& stack);

// Each interface the router described, then its label stack; nothing for other objects.
std::vector<std::string> ExtensionTexts(const Icmp::Extensions& extensions);

// « réseau AS64496 (EXAMPLE-NET, ZZ) », or « réseau AS64496 » when its holder is not known.
std::string NetworkText(const HopNetwork& network);

// What a router said of itself (ExtensionTexts), then its network when known.
std::vector<std::string> DetailTexts(const Icmp::Extensions& extensions,
                                     const std::optional<HopNetwork>& network);

}  // namespace Pinger
