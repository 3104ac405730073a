#include "probe/trace_run.h"

#include <resolv.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "probe/ip_status.h"
#include "probe/small_files.h"
#include "probe/trace_engine.h"

namespace Pinger {

namespace {

// While the trace waits for names alone, it looks at the stop at least this often.
constexpr std::chrono::milliseconds NameWaitStep{1000};
// A wait that ends this much later than asked means the process was not running (stopped,
// suspended, a stalled machine): the lookups had no time to answer meanwhile.
constexpr std::chrono::milliseconds Overslept{100};

// glibc's defaults where resolv.conf and RES_OPTIONS say nothing, and its caps.
constexpr int DefaultTimeout = 5;
constexpr int DefaultAttempts = 2;
constexpr int MaxTimeout = 30;
constexpr int MaxAttempts = 5;

// The words of an options line after `from`.
void ReadResolverOptions(const std::vector<std::string>& words, std::size_t from, int& timeout,
                         int& attempts) {
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string& word = words[i];
        const auto value = [&word](std::string_view option) -> std::optional<int> {
            if (!word.starts_with(option)) {
                return std::nullopt;
            }
            return std::atoi(word.c_str() + option.size());
        };
        if (const auto seconds = value("timeout:")) {
            timeout = std::clamp(*seconds, 1, MaxTimeout);
        } else if (const auto count = value("attempts:")) {
            attempts = std::clamp(*count, 1, MaxAttempts);
        }
    }
}

struct PendingName {
    std::int32_t key;  // the hop, or TargetKey
    Clock::time_point giveUpAt;
};

constexpr std::int32_t TargetKey = 0;

}  // namespace

std::chrono::milliseconds NamePatience() {
    int timeout = DefaultTimeout;
    int attempts = DefaultAttempts;
    const std::string conf = ReadSmallFile(_PATH_RESCONF);
    for (std::size_t at = 0; at < conf.size();) {
        const std::size_t end = std::min(conf.find('\n', at), conf.size());
        const std::vector<std::string> words = Words(std::string_view(conf).substr(at, end - at));
        if (!words.empty() && words.front() == "options") {
            ReadResolverOptions(words, 1, timeout, attempts);
        }
        at = end + 1;
    }
    // As glibc, the environment comes after the file.
    if (const char* options = std::getenv("RES_OPTIONS")) {
        ReadResolverOptions(Words(options), 0, timeout, attempts);
    }
    return std::chrono::seconds{timeout * attempts};
}

TraceSummary RunTrace(const IpAddress& target, const TraceOptions& options, TraceNetwork& network,
                      TraceLines& lines, std::chrono::milliseconds patience) {
    TraceSummary summary;
    if (options.maxHops < 1) {
        return summary;
    }
    TraceOptions settings = options;
    settings.wait = std::clamp(options.wait, std::chrono::milliseconds{0}, MaxProbeWait);
    TraceEngine engine(target, settings, network.FirstSequence());

    // The target's own name is asked first, for the caller's labels, and serves its lines too.
    std::vector<PendingName> pending;
    const bool targetAsked = settings.names && !target.IsNone();
    std::optional<std::string> targetName;
    std::vector<std::int32_t> awaitingTarget;
    if (targetAsked) {
        network.LookUp(TargetKey, target);
        pending.push_back({TargetKey, network.Now() + patience});
    }
    const auto named = [&](std::int32_t key, std::string name) {
        if (key != TargetKey) {
            engine.Named(key, std::move(name));
            return;
        }
        targetName = std::move(name);
        summary.targetName = *targetName;
        lines.TargetNamed(*targetName);
        for (const std::int32_t hop : awaitingTarget) {
            engine.Named(hop, *targetName);
        }
        awaitingTarget.clear();
    };

    for (;;) {
        if (network.Stopped()) {
            if (engine.Finished()) {
                break;  // every line is out: only the target's name is not waited for
            }
            summary.end = TraceEnd::Stopped;
            return summary;
        }
        const auto now = network.Now();
        while (const auto probe = engine.NextProbe(now)) {
            const ProbeSent sent = network.Send(probe->ttl, probe->sequence);
            if (sent.status == IpStatus::Success) {
                engine.Sent(probe->sequence, sent.at);
            } else {
                engine.SendFailed(probe->sequence, sent.status);
            }
        }
        while (const auto lookup = engine.NextLookup()) {
            if (targetAsked && lookup->address == target) {
                if (targetName) {
                    engine.Named(lookup->hop, *targetName);
                } else {
                    awaitingTarget.push_back(lookup->hop);
                }
                continue;
            }
            network.LookUp(lookup->hop, lookup->address);
            pending.push_back({lookup->hop, now + patience});
        }
        while (const auto line = engine.NextLine()) {
            if (network.Stopped()) {
                summary.end = TraceEnd::Stopped;
                return summary;
            }
            lines.Line(*line);
            summary.hops.push_back(*line);
        }
        if (engine.Finished() && (!targetAsked || targetName)) {
            break;
        }

        // Until the next deadline, an answer, a name, a lookup given up, or a stop.
        auto until = engine.NextWake().value_or(now + NameWaitStep);
        for (const PendingName& name : pending) {
            until = std::min(until, name.giveUpAt);
        }
        const auto waitFrom = network.Now();
        TraceNews news = network.Wait(until);
        const auto woke = network.Now();
        // The wait was due to end at `until` or at the first answer's arrival, whichever came
        // first; far later, and the lookups had no time meanwhile either.
        auto due = until;
        for (const ProbeAnswer& answer : news.answers) {
            due = std::min(due, answer.at);
        }
        if (const auto late = woke - std::max(due, waitFrom); late > Overslept) {
            for (PendingName& name : pending) {
                name.giveUpAt += late;
            }
        }
        for (const ProbeAnswer& answer : news.answers) {
            engine.Answered(*answer.sequence, answer.answer, answer.at);
        }
        for (NameAnswer& answer : news.names) {
            const auto asked =
                std::find_if(pending.begin(), pending.end(),
                             [&](const PendingName& p) { return p.key == answer.key; });
            if (asked == pending.end()) {
                continue;  // given up already: the line went out without it
            }
            pending.erase(asked);
            named(answer.key, std::move(answer.name));
        }
        // A name not come within the resolver's own time is not coming: the line goes without.
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->giveUpAt <= woke) {
                const std::int32_t key = it->key;
                it = pending.erase(it);
                named(key, std::string());
            } else {
                ++it;
            }
        }
        // Only now: every answer that came before its deadline has been handed over.
        engine.Expire(std::min(news.readUpTo, woke));
    }
    summary.end = engine.End();
    return summary;
}

}  // namespace Pinger
