#include "probe/icmp_access.h"

#include <unistd.h>

#include <array>
#include <mutex>
#include <utility>

namespace Pinger {

namespace {

std::mutex accessMutex;
std::string accessReason;

std::string ProgramPath() {
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return "/usr/bin/pelorin";
    }
    return std::string(path.data(), static_cast<std::size_t>(length));
}

}  // namespace

void RecordIcmpAccess(std::string reason) {
    const std::lock_guard lock(accessMutex);
    accessReason = std::move(reason);
}

std::string IcmpUnavailableReason() {
    const std::lock_guard lock(accessMutex);
    return accessReason;
}

std::string IcmpPermissionHint() {
    const std::string reason = IcmpUnavailableReason();
    if (reason.empty()) {
        return {};
    }
    return "Pelorin ne peut pas envoyer de requêtes ICMP (ping) : " + reason +
           ".\n"
           "Pour l'autoriser, au choix :\n"
           "- admettre tous les groupes aux sockets ICMP « ping », sans privilège : "
           "sudo sysctl net.ipv4.ping_group_range=\"0 2147483647\" "
           "(à inscrire dans /etc/sysctl.d/ pour le garder au redémarrage) ;\n"
           "- ou permettre au programme d'ouvrir un socket ICMP brut : "
           "sudo setcap cap_net_raw+ep " +
           ProgramPath() + "\n";
}

}  // namespace Pinger
