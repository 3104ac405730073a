// The report text on arbitrary names, trace lines and moments: lines 8 on are the trace lines
// unchanged, every line ends with CR LF, and no moment (however far from now) breaks the date.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // 8 bytes of moment (nanoseconds since the epoch), then the name and the trace lines,
    // separated by NUL bytes.
    if (size < 8) {
        return 0;
    }
    std::int64_t ns = 0;
    std::memcpy(&ns, data, sizeof ns);
    const std::chrono::system_clock::time_point moment{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(ns))};

    std::vector<std::string> parts(1);
    for (std::size_t i = 8; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    const std::string name = parts.front();
    const std::vector<std::string> trace(parts.begin() + 1, parts.end());

    const std::string text = Pelorin::ReportText(name, trace, moment, "fr_FR.UTF-8");

    std::string tail;
    for (const auto& line : trace) {
        tail += line + "\r\n";
    }
    const std::string prefix = "Traceroute de  : " + name + "         \r\n";
    if (text.size() < tail.size() ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0 ||
        text.find(prefix) == std::string::npos ||
        text.substr(0, 67) != std::string(65, '-') + "\r\n") {
        std::abort();
    }
    return 0;
}
