#include "probe/system_trace_network.h"

#include <poll.h>

#include <algorithm>

#include "probe/limits.h"
#include "probe/pinger.h"
#include "probe/trace_stop.h"

namespace Pinger {

SystemTraceNetwork::SystemTraceNetwork(const IpAddress& target, TraceStop* stop)
    : target_(target), stop_(stop), lookups_(MaxLookupsAtOnce) {
    if (!target.IsNone()) {
        socket_ = Icmp::IcmpEcho::Open(target.family);
    }
}

TraceClock::time_point SystemTraceNetwork::Now() {
    return TraceClock::now();
}

std::uint16_t SystemTraceNetwork::FirstSequence() {
    return socket_ ? socket_->FirstSequence() : 0;
}

ProbeSent SystemTraceNetwork::Send(std::int32_t ttl, std::uint16_t sequence) {
    if (!socket_) {
        return {IpStatus::GeneralFailure, Now()};
    }
    const Icmp::Sent sent = socket_->Send(target_, ttl, sequence, EchoPayload, early_);
    return {sent.status, sent.at};
}

void SystemTraceNetwork::LookUp(std::int32_t key, const IpAddress& address) {
    lookups_.Start(key, address);
}

bool SystemTraceNetwork::Stopped() {
    return stop_ != nullptr && stop_->Requested();
}

void SystemTraceNetwork::Collect(TraceNews& news) {
    std::vector<Icmp::Arrival> arrivals = std::move(early_);
    early_.clear();
    news.readUpTo = socket_ ? socket_->Drain(target_, arrivals) : Now();
    for (const Icmp::Arrival& arrival : arrivals) {
        // A local error that names no probe cannot be told apart: its probe times out.
        if (arrival.sequence) {
            news.answers.push_back({*arrival.sequence, arrival.answer, arrival.at});
        }
    }
    for (auto& [key, name] : lookups_.TakeDone()) {
        news.names.push_back({key, std::move(name)});
    }
}

TraceNews SystemTraceNetwork::Wait(TraceClock::time_point until) {
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    for (const int fd :
         {socket_ ? socket_->Fd() : -1, lookups_.Fd(), stop_ != nullptr ? stop_->Fd() : -1}) {
        if (fd >= 0) {
            watched[count++] = {fd, POLLIN, 0};
        }
    }
    TraceNews news;
    for (bool first = true;; first = false) {
        Collect(news);
        if (!news.answers.empty() || !news.names.empty() || Stopped() || Now() >= until) {
            return news;
        }
        if (!first) {
            ++idleWakeups_;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Now());
        if (wait.count() > 0) {
            poll(watched.data(), count, static_cast<int>(wait.count()));
        }
    }
}

}  // namespace Pinger
