#include <stdexcept>

#include "probe/pinger.h"

namespace Pinger {

double LeadingNumber(std::string_view) {
    throw std::logic_error("LeadingNumber: not built yet");
}
std::string AddressToDotted(HostAddress) {
    throw std::logic_error("AddressToDotted: not built yet");
}
HostAddress DottedToAddress(const std::string&) {
    throw std::logic_error("DottedToAddress: not built yet");
}

}  // namespace Pinger
