#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <QLocale>

namespace Pelorin {

// The report's lines 1 to 7: banner, traced name, date, rule and an empty line. `hostName` is
// the name as the window shows it (may be empty); the date is `moment` in local time, named in
// `locale`.
std::vector<std::string> ReportHeader(const std::string& hostName,
                                      std::chrono::system_clock::time_point moment,
                                      const QLocale& locale);

// Every line of the report, without line ends: the header, then the trace lines unchanged.
std::vector<std::string> ReportLines(const std::string& hostName,
                                     const std::vector<std::string>& traceLines,
                                     std::chrono::system_clock::time_point moment,
                                     const QLocale& locale);

// The report as the file holds it: every line followed by CR LF, UTF-8.
std::string ReportText(const std::string& hostName, const std::vector<std::string>& traceLines,
                       std::chrono::system_clock::time_point moment, const QLocale& locale);

}  // namespace Pelorin
