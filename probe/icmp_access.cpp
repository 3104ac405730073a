#include "probe/icmp_access.h"

namespace Pinger {

// Only ping sockets are proposed: a capability or setuid bit on the program would hand a
// privilege to whatever code its users make it load, so the program refuses to keep one.
std::string IcmpPermissionHint(const std::string& reason) {
    if (reason.empty()) {
        return {};
    }
    return "Pelorin ne peut pas envoyer de requêtes ICMP (ping) : " + reason +
           ".\n"
           "Pour l'autoriser sans aucun privilège, admettre les groupes des utilisateurs aux "
           "sockets ICMP « ping » :\n" +
           PingSocketSetting;
}

}  // namespace Pinger
