#pragma once

#include <string>

namespace Pinger {

// How an administrator admits every group to ICMP "ping" sockets, at once and after a
// restart: the one way this program is meant to probe without root.
inline constexpr const char* PingSocketSetting =
    "  sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
    "et, pour le garder au redémarrage, dans un fichier de /etc/sysctl.d/ :\n"
    "  echo 'net.ipv4.ping_group_range = 0 2147483647' | "
    "sudo tee /etc/sysctl.d/60-ping-group-range.conf\n";

// A French text for the user: why no ICMP probe can be sent (`reason`, as the ICMP echo
// service gave it when it could open no socket) and how to allow ping sockets
// (PingSocketSetting). Empty when `reason` is.
std::string IcmpPermissionHint(const std::string& reason);

// Why neither an ICMP datagram ("ping") socket nor a raw one could be opened, from the errno
// values of both attempts, in French.
std::string IcmpSocketRefusal(int datagramError, int rawError);

}  // namespace Pinger
