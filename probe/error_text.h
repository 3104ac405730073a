#pragma once

#include <exception>
#include <string>

namespace Pinger {

// A French reason for a system error number (errno), whatever the locale: the usual causes of
// a failed save, output or socket by name, any other by its number.
std::string SystemErrorText(int error);

// A French reason for a failure raised as an exception: out of memory by name, a system error
// by SystemErrorText, any other by its own text (the program's own are French).
std::string FailureText(const std::exception& failure);

}  // namespace Pinger
