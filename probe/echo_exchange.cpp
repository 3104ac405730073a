#include <stdexcept>

#include "probe/pinger.h"

namespace Pinger {

ProbeResult SendEcho(HostAddress, std::int32_t&, std::int32_t, const std::string&, HostAddress&) {
    throw std::logic_error("SendEcho: not built yet");
}

}  // namespace Pinger
