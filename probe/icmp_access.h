#pragma once

#include <string>

namespace Pinger {

// Why the most recent attempt to open an ICMP socket failed; empty when it succeeded (or none
// was made yet). Safe to call from any thread.
std::string IcmpUnavailableReason();

// A French text for the user: why no ICMP probe can be sent and how to allow it
// (net.ipv4.ping_group_range, or setcap cap_net_raw+ep on the program). Empty when the most
// recent attempt succeeded.
std::string IcmpPermissionHint();

// Kept by the ICMP echo service each time it opens a socket: empty on success, else why not.
void RecordIcmpAccess(std::string reason);

}  // namespace Pinger
