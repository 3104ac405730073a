#include <stdexcept>
#include <string>

#include "probe/icmp_echo.h"
#include "probe/pinger.h"
#include "probe/system_trace_network.h"
#include "probe/trace_line.h"
#include "probe/trace_run.h"

namespace Pinger {

namespace {

std::string Ping(const std::string& target, std::int32_t ttl, const std::string& data) {
    const IpAddress address = ResolveTarget(target);
    std::int32_t timeout = static_cast<std::int32_t>(PingTimeout.count());
    IpAddress hop;
    return PingText(SendEchoTo(address, timeout, ttl, data, hop));
}

// The list box's form of a trace: each line appended, selected, and the events pumped.
class ListBoxLines final : public TraceLines {
  public:
    ListBoxLines(Toolkit::ListBox& list, Toolkit::EventPump& events)
        : list_(list), events_(events) {}
    void Line(const HopOutcome& outcome) override {
        list_.AddItem(outcome.line);
        list_.SetListIndex(outcome.hop - 1);
        events_.DoEvents();
    }

  private:
    Toolkit::ListBox& list_;
    Toolkit::EventPump& events_;
};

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
        return PingText(ProbeFailed);
    }
    return Ping(target, ttl, std::string(static_cast<std::size_t>(size), 'A'));
}

std::string TraceHop(const std::string& target, std::int32_t ttl, ProbeResult& status) {
    const IpAddress address = ResolveTarget(target);
    std::int32_t timeout = static_cast<std::int32_t>(ProbeWait.count());
    IpAddress hop;
    status = SendEchoTo(address, timeout, ttl, std::string(EchoPayload), hop);
    if (status == ProbeTimedOut) {
        // Nobody answered: the hop's address is unknown, and it is not the target's.
        return "";
    }
    if (!hop.IsNone()) {
        return AddressText(hop);  // the router whose time-exceeded came back
    }
    return address.IsV6() ? AddressText(address) : TargetIP(target);
}

TraceSummary TraceRoute(const IpAddress& target, const TraceOptions& options, TraceLines& lines,
                        TraceStop* stop) {
    SystemTraceNetwork network(target, stop);
    TraceSummary summary = RunTrace(target, options, network, lines, network.Resolver().Patience());
    summary.icmpRefusal = network.IcmpRefusal();
    if (options.names) {
        summary.namesFailure = network.NamesFailure();
    }
    return summary;
}

TraceSummary TraceRoute(const IpAddress& target, const TraceOptions& options,
                        Toolkit::ListBox& list, Toolkit::EventPump& events, TraceStop* stop) {
    // Only writes to the list: a list that queues its updates to another thread must do.
    list.Clear();
    list.SetFontName(std::string(ListFontName));
    ListBoxLines lines(list, events);
    return TraceRoute(target, options, lines, stop);
}

void TraceRoute(const std::string& target, std::int32_t maxHops, Toolkit::ListBox& list,
                Toolkit::EventPump& events) {
    TraceOptions options;
    options.maxHops = maxHops;
    TraceRoute(ResolveTarget(target), options, list, events);
}

}  // namespace Pinger
