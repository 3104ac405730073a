#pragma once

#include <string>

namespace Pinger {

// A French reason for a system error number (errno), whatever the locale: the usual causes of
// a failed save, output or socket by name, any other by its number.
std::string SystemErrorText(int error);

}  // namespace Pinger
