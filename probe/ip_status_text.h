#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "probe/ip_address.h"
#include "probe/ip_status.h"
#include "probe/trace_outcome.h"

namespace Pinger {

// The French reason an IP status stands for, as the user reads it ("réseau inaccessible").
// Under IPv6 some values say another thing ("aucune route vers la destination").
std::string IpStatusText(std::uint32_t status, Family family = Family::IPv4);

// The French reason a cause stands for, where it says more than the status ("communication
// interdite par l'administrateur", "envoi refusé par le pare-feu de cette machine"); none for
// Cause::None.
std::optional<std::string> CauseText(Cause cause);

// Why a line ended as it did, in one French phrase: the reason, and the node that reported it
// when one did ("hôte inaccessible, signalé par 198.18.1.2").
std::string HopReasonText(const HopOutcome& outcome);

}  // namespace Pinger
