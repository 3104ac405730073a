#include "probe/icmp_access.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "probe/error_text.h"
#include "probe/small_files.h"

namespace Pinger {

namespace {

std::string PingGroupRange() {
    const std::vector<std::string> range =
        Words(ReadSmallFile("/proc/sys/net/ipv4/ping_group_range"));
    if (range.size() < 2) {
        return "?";
    }
    return range[0] + " " + range[1];
}

std::string DatagramRefusal(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            // The user's groups all lie outside net.ipv4.ping_group_range (root included).
            return "les sockets ICMP «\u00A0ping\u00A0» sont refusés au groupe de l'utilisateur "
                   "(gid " +
                   std::to_string(getegid()) + ", net.ipv4.ping_group_range = «\u00A0" +
                   PingGroupRange() + "\u00A0»)";
        case EPROTONOSUPPORT:
        case ESOCKTNOSUPPORT:
        case EAFNOSUPPORT:
            // Kernels built without ping sockets, and some containers.
            return "le système n'offre pas de sockets ICMP «\u00A0ping\u00A0» (" +
                   SystemErrorText(error) + ")";
        default:
            return "socket ICMP «\u00A0ping\u00A0» impossible (" + SystemErrorText(error) + ")";
    }
}

std::string RawRefusal(int error) {
    switch (error) {
        case EPERM:
        case EACCES:
            return "le programme n'a pas la capacité CAP_NET_RAW qu'exige un socket ICMP brut";
        default:
            return "socket ICMP brut impossible (" + SystemErrorText(error) + ")";
    }
}

}  // namespace

std::string IcmpSocketRefusal(int datagramError, int rawError) {
    return DatagramRefusal(datagramError) + " ; " + RawRefusal(rawError);
}

// Its « » hold no-break spaces, as French wants, for the window's message box.
// Only ping sockets are proposed: a capability or setuid bit on the program would hand a
// privilege to whatever code its users make it load, so the program refuses to keep one.
std::string IcmpPermissionHint(const std::string& reason) {
    if (reason.empty()) {
        return {};
    }
    return "Pelorin ne peut pas envoyer de requêtes ICMP (ping) : " + reason +
           ".\n"
           "Pour l'autoriser sans aucun privilège, admettre les groupes des utilisateurs aux "
           "sockets ICMP «\u00A0ping\u00A0» :\n" +
           PingSocketSetting;
}

}  // namespace Pinger
