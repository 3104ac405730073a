#include "probe/echo_exchange.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "probe/ip_status.h"
#include "probe/pinger.h"

namespace Pinger {

namespace Icmp {
namespace {

std::atomic<EchoServiceOpener> replacedOpener{nullptr};

std::unique_ptr<EchoService> OpenEchoService(Family family) {
    if (const auto opener = replacedOpener.load(std::memory_order_acquire)) {
        return opener();
    }
    return IcmpEcho::Open(family);
}

}  // namespace

EchoServiceOpener ReplaceEchoServiceOpener(EchoServiceOpener opener) noexcept {
    return replacedOpener.exchange(opener, std::memory_order_acq_rel);
}

}  // namespace Icmp

ProbeResult SendEcho(HostAddress address, std::int32_t& timeout, std::int32_t ttl,
                     const std::string& data, HostAddress& hop) {
    IpAddress reached = hop;  // written only where the outcome says so, as `hop`
    const ProbeResult result = SendEchoTo(address, timeout, ttl, data, reached);
    hop = reached.Host();
    return result;
}

ProbeResult SendEchoTo(const IpAddress& address, std::int32_t& timeout, std::int32_t ttl,
                       const std::string& data, IpAddress& hop) {
    const std::int64_t wanted = timeout;  // wide enough for the magnitude of INT32_MIN
    timeout = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::abs(wanted), Icmp::MaxTimeout.count()));

    // An echo to 0.0.0.0 (or ::) would reach this very host: an unresolved target is an error.
    if (address.IsNone()) {
        return ProbeFailed;
    }
    const auto service = Icmp::OpenEchoService(address.family);
    if (!service) {
        return ProbeFailed;
    }
    const Icmp::EchoReply reply =
        service->SendAndWait({address, ttl, data, std::chrono::milliseconds{timeout}});
    const auto roundTrip = static_cast<ProbeResult>(
        std::min<std::uint32_t>(reply.RoundTripTime, Icmp::MaxTimeout.count()));
    switch (reply.Status) {
        case IpStatus::Success:
            hop = IpAddress{};
            return roundTrip;
        case IpStatus::ReqTimedOut:
            hop = IpAddress{};
            return ProbeTimedOut;
        case IpStatus::TtlExpiredTransit:
            hop = reply.Address;
            return roundTrip;
        default:  // unreachable, buffer too small, bad option and every other failure
            return ProbeFailed;
    }
}

}  // namespace Pinger
