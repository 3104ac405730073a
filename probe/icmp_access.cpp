#include "probe/icmp_access.h"

namespace Pinger {

std::string IcmpUnavailableReason() {
    return {};
}
std::string IcmpPermissionHint() {
    return {};
}

}  // namespace Pinger
