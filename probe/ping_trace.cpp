#include <stdexcept>

#include "probe/pinger.h"

namespace Pinger {

std::string PingTarget(const std::string&) {
    throw std::logic_error("PingTarget: not built yet");
}
std::string PingPayload(const std::string&, std::int32_t, std::int32_t&) {
    throw std::logic_error("PingPayload: not built yet");
}
std::string TraceHop(const std::string&, std::int32_t, ProbeResult&) {
    throw std::logic_error("TraceHop: not built yet");
}
void TraceRoute(const std::string&, std::int32_t, Toolkit::ListBox&, Toolkit::EventPump&) {
    throw std::logic_error("TraceRoute: not built yet");
}

}  // namespace Pinger
