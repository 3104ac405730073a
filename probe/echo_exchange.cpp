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

std::unique_ptr<EchoService> OpenEchoService() {
    if (const auto opener = replacedOpener.load(std::memory_order_acquire)) {
        return opener();
    }
    return IcmpEcho::Open();
}

}  // namespace

EchoServiceOpener ReplaceEchoServiceOpener(EchoServiceOpener opener) noexcept {
    return replacedOpener.exchange(opener, std::memory_order_acq_rel);
}

}  // namespace Icmp

ProbeResult SendEcho(HostAddress address, std::int32_t& timeout, std::int32_t ttl,
                     const std::string& data, HostAddress& hop) {
    const std::int64_t wanted = timeout;  // wide enough for the magnitude of INT32_MIN
    timeout = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::abs(wanted), Icmp::MaxTimeout.count()));

    // An echo to 0.0.0.0 would reach this very host: an unresolved target is an error.
    if (address == 0) {
        return ProbeFailed;
    }
    const auto service = Icmp::OpenEchoService();
    if (!service) {
        return ProbeFailed;
    }
    const Icmp::EchoReply reply =
        service->SendAndWait({address, ttl, data, std::chrono::milliseconds{timeout}});
    const auto roundTrip = static_cast<ProbeResult>(
        std::min<std::uint32_t>(reply.RoundTripTime, Icmp::MaxTimeout.count()));
    switch (reply.Status) {
        case IpStatus::Success:
            hop = 0;
            return roundTrip;
        case IpStatus::ReqTimedOut:
            hop = 0;
            return ProbeTimedOut;
        case IpStatus::TtlExpiredTransit:
            hop = reply.Address;
            return roundTrip;
        default:  // unreachable, buffer too small, bad option and every other failure
            return ProbeFailed;
    }
}

}  // namespace Pinger
