#include "probe/icmp_access.h"

#include <mutex>
#include <utility>

namespace Pinger {

namespace {

std::mutex accessMutex;
std::string accessReason;

}  // namespace

void RecordIcmpAccess(std::string reason) {
    const std::lock_guard lock(accessMutex);
    accessReason = std::move(reason);
}

std::string IcmpUnavailableReason() {
    const std::lock_guard lock(accessMutex);
    return accessReason;
}

// Only ping sockets are proposed: a capability or setuid bit on the program would hand a
// privilege to whatever code its users make it load, so the program refuses to keep one.
std::string IcmpPermissionHint() {
    const std::string reason = IcmpUnavailableReason();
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
