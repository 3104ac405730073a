#pragma once

// The trace's network as the system gives it: the ICMP echo service, the reverse lookups in the
// same poll, the monotonic clock and a TraceStop.

#include <poll.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "probe/icmp_echo.h"
#include "probe/name_lookups.h"
#include "probe/resolver_settings.h"
#include "probe/trace_network.h"

namespace Pinger {

class TraceStop;

class SystemTraceNetwork final : public TraceNetwork {
  public:
    // Opens no socket for target 0: an echo to 0.0.0.0 would reach this very host. `stop`
    // may be null.
    SystemTraceNetwork(const IpAddress& target, TraceStop* stop);

    Clock::time_point Now() override;
    std::uint16_t FirstSequence() override;
    ProbeSent Send(std::int32_t ttl, std::uint16_t sequence) override;
    void LookUp(std::int32_t key, const IpAddress& address) override;
    void LookUpText(std::int32_t key, const std::string& name) override;
    TraceNews Wait(Clock::time_point until) override;
    bool Stopped() override;

    // The system resolver's settings as read once for this trace; its lookups follow them.
    const ResolverSettings& Resolver() const { return resolver_; }

    // Why the lookups could not run (NameLookups::Failure); empty while they could.
    const std::string& NamesFailure() const { return lookups_.Failure(); }

    // Why no ICMP socket could be opened; empty when one was, or for target 0.
    const std::string& IcmpRefusal() const { return refusal_; }

    // How often Wait woke for what was not ours; for tests of the socket's filter.
    long IdleWakeups() const { return idleWakeups_; }

  private:
    // Takes what came; `names` are the resolver's descriptors as the last poll left them.
    void Collect(TraceNews& news, std::span<const pollfd> names);

    IpAddress target_;
    TraceStop* stop_;
    std::unique_ptr<Icmp::IcmpEcho> socket_;
    std::string refusal_;
    ResolverSettings resolver_;
    NameLookups lookups_;
    std::vector<ProbeAnswer> early_;  // read while sending
    long idleWakeups_ = 0;
    std::size_t ownWatched_ = 0;  // descriptors of the last poll that are not the resolver's
};

}  // namespace Pinger
