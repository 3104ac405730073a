#include "probe/small_files.h"

#include <algorithm>
#include <cstdio>

namespace Pinger {

std::string ReadSmallFile(const char* path, std::size_t limit) {
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return {};
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n;
         text.size() < limit && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, std::min(n, limit - text.size()));
    }
    std::fclose(file);
    return text;
}

std::vector<std::string> Words(std::string_view text) {
    constexpr std::string_view Blanks = " \t\n\v\f\r";
    std::vector<std::string> words;
    for (std::size_t at = text.find_first_not_of(Blanks); at != std::string_view::npos;) {
        const std::size_t end = text.find_first_of(Blanks, at);
        words.emplace_back(text.substr(at, end - at));
        at = end == std::string_view::npos ? end : text.find_first_not_of(Blanks, end);
    }
    return words;
}

}  // namespace Pinger
