#include "probe/resolver_settings.h"

#include <resolv.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "probe/small_files.h"

namespace Pinger {

namespace {

// glibc's caps (RES_MAXRETRANS, RES_MAXRETRY).
constexpr int MaxTimeout = 30;
constexpr int MaxAttempts = 5;

// The words of an options line from `from` on.
void ReadOptions(const std::vector<std::string>& words, std::size_t from,
                 ResolverSettings& settings) {
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string& word = words[i];
        const auto value = [&word](std::string_view option) -> std::optional<int> {
            if (!word.starts_with(option)) {
                return std::nullopt;
            }
            return std::atoi(word.c_str() + option.size());
        };
        if (const auto seconds = value("timeout:")) {
            settings.timeoutSeconds = std::clamp(*seconds, 1, MaxTimeout);
        } else if (const auto count = value("attempts:")) {
            settings.attempts = std::clamp(*count, 1, MaxAttempts);
        } else if (word == "rotate") {
            settings.rotate = true;
        }
    }
}

}  // namespace

ResolverSettings ResolverSettings::Parse(std::string_view conf, const char* resOptions) {
    ResolverSettings settings;
    for (std::size_t at = 0; at < conf.size();) {
        const std::size_t end = std::min(conf.find('\n', at), conf.size());
        const std::vector<std::string> words = Words(conf.substr(at, end - at));
        at = end + 1;
        if (words.empty()) {
            continue;
        }
        if (words.front() == "options") {
            ReadOptions(words, 1, settings);
        } else if (words.front() == "nameserver" && words.size() >= 2 &&
                   settings.servers.size() < MaxServers) {
            settings.servers.push_back(words[1]);
        }
    }
    // As glibc, the environment comes after the file.
    if (resOptions != nullptr) {
        ReadOptions(Words(resOptions), 0, settings);
    }
    return settings;
}

ResolverSettings ResolverSettings::Read() {
    return Parse(ReadSmallFile(_PATH_RESCONF), std::getenv("RES_OPTIONS"));
}

std::chrono::milliseconds ResolverSettings::Patience() const {
    const int count = std::max<int>(1, static_cast<int>(servers.size()));
    int round = 0;
    for (int server = 0; server < count; ++server) {
        round += server == 0 ? timeoutSeconds : std::max(1, (timeoutSeconds << server) / count);
    }
    return std::chrono::seconds{round * attempts};
}

}  // namespace Pinger
