#include "probe/trace_run.h"

#include <algorithm>
#include <optional>

#include "probe/ip_status.h"
#include "probe/trace_engine.h"
#include "probe/trace_names.h"

namespace Pinger {

namespace {

// While the trace waits for names alone, it looks at the stop at least this often.
constexpr std::chrono::milliseconds NameWaitStep{1000};

// Every probe the engine wants at `now`, on the wire.
void SendDue(TraceEngine& engine, TraceNetwork& network, Clock::time_point now) {
    while (const auto probe = engine.NextProbe(now)) {
        const ProbeSent sent = network.Send(probe->ttl, probe->sequence);
        if (sent.status == IpStatus::Success) {
            engine.Sent(probe->sequence, sent.at);
        } else {
            engine.SendFailed(probe->sequence, sent.status, sent.cause);
        }
    }
}

// Every line that is complete, in hop order; false when a stop came first.
bool HandOut(TraceEngine& engine, TraceNetwork& network, TraceLines& lines, TraceSummary& summary) {
    while (const auto line = engine.NextLine()) {
        if (network.Stopped()) {
            return false;
        }
        lines.Line(*line);
        summary.hops.push_back(*line);
    }
    return true;
}

// Until the next deadline, an answer, a name, a lookup given up, or a stop; then whatever came
// goes to the engine and the names.
void WaitAndTake(TraceEngine& engine, TraceNames& names, TraceNetwork& network,
                 Clock::time_point now) {
    const auto until = names.Until(engine.NextWake().value_or(now + NameWaitStep));
    const auto waitFrom = network.Now();
    TraceNews news = network.Wait(until);
    const auto woke = network.Now();
    // The wait was due to end at `until` or at the first answer's arrival, whichever came
    // first.
    auto due = until;
    for (const ProbeAnswer& answer : news.answers) {
        due = std::min(due, answer.at);
    }
    names.Woke(std::max(due, waitFrom), woke);
    engine.Heard(news.answers, std::min(news.readUpTo, woke));
    names.Take(std::move(news.names), std::move(news.texts), woke);
}

}  // namespace

TraceSummary RunTrace(const IpAddress& target, const TraceOptions& options, TraceNetwork& network,
                      TraceLines& lines, std::chrono::milliseconds patience) {
    TraceSummary summary;
    if (options.maxHops < 1) {
        return summary;
    }
    TraceOptions settings = options;
    settings.wait = std::clamp(options.wait, std::chrono::milliseconds{0}, MaxProbeWait);
    TraceEngine engine(target, settings, network.FirstSequence());
    TraceNames names(target, settings.names, patience, network, engine, lines);
    if (settings.networks) {
        names.AskNetworks(settings.networkZone);
    }
    names.Start();

    for (;;) {
        if (network.Stopped()) {
            // Once every line is out, only the target's name is not waited for.
            summary.end = engine.Finished() ? engine.End() : TraceEnd::Stopped;
            break;
        }
        const auto now = network.Now();
        SendDue(engine, network, now);
        names.Ask(now);
        if (!HandOut(engine, network, lines, summary)) {
            summary.end = TraceEnd::Stopped;
            break;
        }
        if (engine.Finished() && names.TargetSettled()) {
            summary.end = engine.End();
            break;
        }
        WaitAndTake(engine, names, network, now);
    }
    summary.targetName = names.TargetName();
    if (summary.end == TraceEnd::Loop) {
        summary.loop = engine.LoopRouters();
    }
    return summary;
}

}  // namespace Pinger
