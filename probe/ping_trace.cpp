#include <stdexcept>

#include "probe/icmp_echo.h"
#include "probe/pinger.h"
#include "probe/trace_line.h"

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

void TraceRoute(const std::string& target, std::int32_t maxHops, Toolkit::ListBox& list,
                Toolkit::EventPump& events) {
    // Only writes to the list: a list that queues its updates to another thread must do.
    list.Clear();
    list.SetFontName(ListFont);
    for (std::int32_t i = 1; i <= maxHops; ++i) {
        ProbeResult status = 0;
        const std::string hopText = TraceHop(target, i, status);
        const std::string name = hopText.empty() ? std::string() : TargetName(hopText);
        list.AddItem(TraceLine(i, TraceStatusText(status), hopText, name));
        list.SetListIndex(i - 1);
        events.DoEvents();
        if (status == Failed) {
            break;
        }
        // An unknown hop ("") never matches, even a target that no longer resolves (0).
        if (!hopText.empty() && DottedToAddress(hopText) == TargetAddress(target)) {
            break;
        }
    }
}

}  // namespace Pinger
