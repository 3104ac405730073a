#include <stdexcept>

#include "probe/pinger.h"

namespace Pinger {

HostAddress ResolveName(const std::string&) {
    throw std::logic_error("ResolveName: not built yet");
}
std::string ResolveAddress(HostAddress) {
    throw std::logic_error("ResolveAddress: not built yet");
}
HostAddress TargetAddress(const std::string&) {
    throw std::logic_error("TargetAddress: not built yet");
}
std::string TargetIP(const std::string&) {
    throw std::logic_error("TargetIP: not built yet");
}
std::string TargetName(const std::string&) {
    throw std::logic_error("TargetName: not built yet");
}

}  // namespace Pinger
