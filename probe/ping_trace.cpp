#include <algorithm>
#include <memory>
#include <stdexcept>

#include "probe/icmp_echo.h"
#include "probe/ip_status.h"
#include "probe/pinger.h"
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
    std::unique_ptr<Icmp::IcmpEcho> service;
    if (target != 0 && options.maxHops >= 1) {
        service = Icmp::IcmpEcho::Open();
    }
    for (std::int32_t i = 1; i <= options.maxHops; ++i) {
        if (stop != nullptr && stop->Requested()) {
            summary.end = TraceEnd::Stopped;
            return summary;
        }
        Icmp::EchoReply reply{0, IpStatus::GeneralFailure, 0};
        if (service) {
            reply = service->SendAndWait(
                {target, i, EchoPayload,
                 std::min<std::chrono::milliseconds>(options.wait, Icmp::MaxTimeout)});
        }
        HopOutcome outcome;
        outcome.hop = i;
        outcome.status = reply.Status;
        outcome.reporter = reply.Address;
        switch (reply.Status) {
            case IpStatus::Success:
                outcome.result = static_cast<ProbeResult>(reply.RoundTripTime);
                outcome.address = target;
                break;
            case IpStatus::ReqTimedOut:
                outcome.result = TimedOut;
                break;
            case IpStatus::TtlExpiredTransit:
                outcome.result = static_cast<ProbeResult>(reply.RoundTripTime);
                outcome.address = reply.Address;
                break;
            default:
                outcome.result = Failed;
                outcome.address = target;
                break;
        }
        // Only a timed-out hop has no address; an error shows the target's, even 0.0.0.0.
        const std::string hopText =
            outcome.result == TimedOut ? std::string() : AddressToDotted(outcome.address);
        const std::string name =
            options.names && outcome.address != 0 ? ResolveAddress(outcome.address) : "";
        outcome.line = TraceLine(i, TraceStatusText(outcome.result), hopText, name);
        list.AddItem(outcome.line);
        list.SetListIndex(i - 1);
        summary.hops.push_back(outcome);
        events.DoEvents();
        if (outcome.result == Failed) {
            summary.end = TraceEnd::ErrorLine;
            return summary;
        }
        if (outcome.address == target) {
            summary.end = TraceEnd::Reached;
            return summary;
        }
    }
    summary.end = TraceEnd::MaxHops;
    return summary;
}

void TraceRoute(const std::string& target, std::int32_t maxHops, Toolkit::ListBox& list,
                Toolkit::EventPump& events) {
    TraceOptions options;
    options.maxHops = maxHops;
    TraceRoute(TargetAddress(target), options, list, events);
}

}  // namespace Pinger
