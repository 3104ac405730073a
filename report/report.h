#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace Pelorin {

// The whole seconds since the epoch of `moment`, rounded down, for the C library's local time.
// Every moment the clock can hold has them (its nanoseconds, taken back from rounded-down
// seconds, would not: the earliest would overflow).
std::time_t WholeSeconds(std::chrono::system_clock::time_point moment);

// The report's date and time in local time, as line 5 writes it: "lundi 19 août 2002 14:05:09".
// Day and month are named by the C library in the time category of `timeLocale`; an empty name
// takes it from the environment (LC_ALL, else LC_TIME, else LANG). A locale that is not
// installed names them as the C locale does, in English. Always UTF-8.
std::string ReportDate(std::chrono::system_clock::time_point moment,
                       const std::string& timeLocale = "");

// The report's lines 1 to 7: banner, traced name, date, rule and an empty line. `hostName` is
// the name as the window shows it (may be empty).
std::vector<std::string> ReportHeader(const std::string& hostName,
                                      std::chrono::system_clock::time_point moment,
                                      const std::string& timeLocale = "");

// Every line of the report, without line ends: the header, then the trace lines unchanged.
std::vector<std::string> ReportLines(const std::string& hostName,
                                     const std::vector<std::string>& traceLines,
                                     std::chrono::system_clock::time_point moment,
                                     const std::string& timeLocale = "");

// The report as the file holds it: every line followed by CR LF, UTF-8.
std::string ReportText(const std::string& hostName, const std::vector<std::string>& traceLines,
                       std::chrono::system_clock::time_point moment,
                       const std::string& timeLocale = "");

}  // namespace Pelorin
