#include "probe/trace_line.h"

namespace Pinger {

namespace {

std::string ResultText(ProbeResult result, std::string_view errorWord) {
    switch (result) {
        case -2:
            return std::string(errorWord);
        case -1:
            return "Timeout";
        default:
            return std::to_string(result) + " ms";
    }
}

void AppendColumn(std::string& line, std::string_view text, std::size_t width) {
    line += text;
    if (text.size() < width) {
        line.append(width - text.size(), ' ');
    }
}

}  // namespace

std::string PingText(ProbeResult result) {
    return ResultText(result, "Err");
}

std::string TraceStatusText(ProbeResult result) {
    return ResultText(result, "Err!");
}

std::string TraceLine(std::int32_t hop, std::string_view status, std::string_view address,
                      std::string_view name, std::size_t addressWidth) {
    std::string line;
    line.reserve(HopColumnWidth + StatusColumnWidth + addressWidth + name.size());
    AppendColumn(line, std::to_string(hop), HopColumnWidth);
    AppendColumn(line, status, StatusColumnWidth);
    AppendColumn(line, address, addressWidth);
    line += name;
    return line;
}

}  // namespace Pinger
