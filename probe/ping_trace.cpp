#include <poll.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <stdexcept>

#include "probe/icmp_echo.h"
#include "probe/ip_status.h"
#include "probe/name_lookups.h"
#include "probe/pinger.h"
#include "probe/trace_engine.h"
#include "probe/trace_line.h"
#include "probe/trace_stop.h"

namespace Pinger {

namespace {

constexpr std::int32_t PingTimeoutMs = 2000;
constexpr std::int32_t PingTtl = 128;
constexpr std::int32_t ProbeTimeoutMs = 2500;
constexpr ProbeResult TimedOut = -1;
constexpr ProbeResult Failed = -2;
constexpr const char* ListFont = "Courier New";
// Reverse lookups of one trace running at once.
constexpr int MaxLookupsAtOnce = 16;
constexpr std::chrono::milliseconds MaxProbeWait{60000};
constexpr std::chrono::milliseconds NameWaitStep{1000};

// Waits until one of `fds` (-1: none) is readable or `until` has passed.
void WaitForAny(std::span<const int> fds, Icmp::Clock::time_point until) {
    std::array<pollfd, 2> watched{};
    const std::size_t count = std::min(fds.size(), watched.size());
    for (std::size_t i = 0; i < count; ++i) {
        watched[i] = {fds[i], POLLIN, 0};
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Icmp::Clock::now());
    if (wait.count() > 0) {
        poll(watched.data(), count, static_cast<int>(wait.count()));
    }
}

std::string Ping(const std::string& target, std::int32_t ttl, const std::string& data) {
    const HostAddress address = TargetAddress(target);
    std::int32_t timeout = PingTimeoutMs;
    HostAddress hop = 0;
    return PingText(SendEcho(address, timeout, ttl, data, hop));
}

}  // namespace

std::string PingTarget(const std::string& target) {
    return Ping(target, PingTtl, std::string(EchoPayload));
}

std::string PingPayload(const std::string& target, std::int32_t size, std::int32_t& ttl) {
    if (ttl <= 0) {
        ttl = PingTtl;
    }
    // Checked before any lookup: a bad size is the caller's fault, not the network's.
    if (size < 0) {
        throw std::invalid_argument("PingPayload: negative payload size");
    }
    // More than an echo request carries fails in the exchange anyway: answer so without first
    // building a payload of up to 2 GiB.
    if (static_cast<std::size_t>(size) > Icmp::MaxRequestData) {
        return PingText(Failed);
    }
    return Ping(target, ttl, std::string(static_cast<std::size_t>(size), 'A'));
}

std::string TraceHop(const std::string& target, std::int32_t ttl, ProbeResult& status) {
    const HostAddress address = TargetAddress(target);
    std::int32_t timeout = ProbeTimeoutMs;
    HostAddress hop = 0;
    status = SendEcho(address, timeout, ttl, std::string(EchoPayload), hop);
    if (status == TimedOut) {
        // Nobody answered: the hop's address is unknown, and it is not the target's.
        return "";
    }
    if (hop != 0) {
        return AddressToDotted(hop);
    }
    return TargetIP(target);
}

TraceSummary TraceRoute(HostAddress target, const TraceOptions& options, Toolkit::ListBox& list,
                        Toolkit::EventPump& events, TraceStop* stop) {
    // Only writes to the list: a list that queues its updates to another thread must do.
    list.Clear();
    list.SetFontName(ListFont);
    TraceSummary summary;
    if (options.maxHops < 1) {
        return summary;
    }
    const auto stopped = [stop]() { return stop != nullptr && stop->Requested(); };

    // An echo to 0.0.0.0 would reach this very host: an unresolved target is an error line.
    std::unique_ptr<Icmp::IcmpEcho> socket;
    if (target != 0) {
        socket = Icmp::IcmpEcho::Open();
    }
    TraceOptions settings = options;
    settings.wait = std::clamp(options.wait, std::chrono::milliseconds{0}, MaxProbeWait);
    TraceEngine engine(target, settings, socket ? socket->FirstSequence() : 0);
    NameLookups lookups(MaxLookupsAtOnce);
    const std::array<int, 2> wakers{lookups.Fd(), stop != nullptr ? stop->Fd() : -1};
    std::vector<Icmp::Arrival> arrivals;

    const auto take = [&engine](const std::vector<Icmp::Arrival>& from) {
        for (const Icmp::Arrival& arrival : from) {
            if (arrival.sequence) {
                engine.Answered(*arrival.sequence, arrival.answer, arrival.at);
            }
        }
    };

    while (!engine.Finished()) {
        if (stopped()) {
            summary.end = TraceEnd::Stopped;
            return summary;
        }
        engine.Expire(Icmp::Clock::now());
        while (const auto probe = engine.NextProbe(Icmp::Clock::now())) {
            if (!socket) {
                engine.SendFailed(probe->sequence, IpStatus::GeneralFailure);
                continue;
            }
            arrivals.clear();
            const Icmp::Sent sent =
                socket->Send(target, probe->ttl, probe->sequence, EchoPayload, arrivals);
            take(arrivals);
            if (sent.status == IpStatus::Success) {
                engine.Sent(probe->sequence, sent.at);
            } else {
                engine.SendFailed(probe->sequence, sent.status);
            }
        }
        while (const auto lookup = engine.NextLookup()) {
            lookups.Start(lookup->hop, lookup->address);
        }
        lookups.Grow(Icmp::Clock::now());
        for (auto& [hop, name] : lookups.TakeDone()) {
            engine.Named(hop, std::move(name));
        }
        while (const auto line = engine.NextLine()) {
            if (stopped()) {
                summary.end = TraceEnd::Stopped;
                return summary;
            }
            list.AddItem(line->line);
            list.SetListIndex(line->hop - 1);
            summary.hops.push_back(*line);
            events.DoEvents();
        }
        if (engine.Finished()) {
            break;
        }
        // Until the next deadline, an answer, a name or a stop; names alone are waited for
        // in bounded steps.
        const auto now = Icmp::Clock::now();
        auto until = engine.NextWake().value_or(now + NameWaitStep);
        if (const auto growth = lookups.NextGrowth()) {
            until = std::min(until, *growth);
        }
        if (socket) {
            take(socket->Receive(target, until, wakers));
        } else {
            WaitForAny(wakers, until);
        }
    }
    summary.end = engine.End();
    return summary;
}

void TraceRoute(const std::string& target, std::int32_t maxHops, Toolkit::ListBox& list,
                Toolkit::EventPump& events) {
    TraceOptions options;
    options.maxHops = maxHops;
    TraceRoute(TargetAddress(target), options, list, events);
}

}  // namespace Pinger
