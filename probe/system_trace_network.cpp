#include "probe/system_trace_network.h"

#include <poll.h>

#include <algorithm>

#include "probe/limits.h"
#include "probe/trace_stop.h"

namespace Pinger {

SystemTraceNetwork::SystemTraceNetwork(const IpAddress& target, TraceStop* stop)
    : target_(target),
      stop_(stop),
      resolver_(ResolverSettings::Read()),
      lookups_(MaxLookupsAtOnce, {.onlyServer = {}, .settings = resolver_}) {
    if (!target.IsNone()) {
        socket_ = Icmp::IcmpEcho::Open(target.family, &refusal_);
    }
}

Clock::time_point SystemTraceNetwork::Now() {
    return Clock::now();
}

std::uint16_t SystemTraceNetwork::FirstSequence() {
    return socket_ ? socket_->FirstSequence() : 0;
}

ProbeSent SystemTraceNetwork::Send(std::int32_t ttl, std::uint16_t sequence) {
    if (!socket_) {
        return {IpStatus::GeneralFailure, Now()};
    }
    return socket_->Send(target_, ttl, sequence, EchoPayload, early_);
}

void SystemTraceNetwork::LookUp(std::int32_t key, const IpAddress& address) {
    lookups_.Start(key, address);
}

bool SystemTraceNetwork::Stopped() {
    return stop_ != nullptr && stop_->Requested();
}

void SystemTraceNetwork::LookUpText(std::int32_t key, const std::string& name) {
    lookups_.StartText(key, name);
}

void SystemTraceNetwork::Collect(TraceNews& news, std::span<const pollfd> names) {
    std::vector<ProbeAnswer> arrivals = std::move(early_);
    early_.clear();
    news.readUpTo = socket_ ? socket_->Drain(target_, arrivals) : Now();
    for (ProbeAnswer& arrival : arrivals) {
        // A local error that names no probe cannot be told apart: its probe times out.
        if (arrival.sequence) {
            news.answers.push_back(arrival);
        }
    }
    lookups_.Process(names);
    for (auto& [key, name] : lookups_.TakeDone()) {
        news.names.push_back({key, std::move(name)});
    }
    for (auto& [key, text] : lookups_.TakeTexts()) {
        news.texts.push_back({key, std::move(text)});
    }
}

TraceNews SystemTraceNetwork::Wait(Clock::time_point until) {
    TraceNews news;
    std::vector<pollfd> watched;
    for (bool first = true;; first = false) {
        // The resolver's own descriptors follow the socket and the stop.
        const std::size_t own = std::min<std::size_t>(watched.size(), ownWatched_);
        Collect(news, std::span<const pollfd>(watched).subspan(own));
        if (!news.answers.empty() || !news.names.empty() || !news.texts.empty() || Stopped() ||
            Now() >= until) {
            return news;
        }
        if (!first) {
            ++idleWakeups_;
        }
        watched.clear();
        for (const int fd : {socket_ ? socket_->Fd() : -1, stop_ != nullptr ? stop_->Fd() : -1}) {
            if (fd >= 0) {
                watched.push_back({fd, POLLIN, 0});
            }
        }
        ownWatched_ = watched.size();
        lookups_.Watch(watched);
        auto wake = until;
        if (const auto timeout = lookups_.NextTimeout()) {
            wake = std::min(wake, *timeout);
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Now());
        if (poll(watched.data(), watched.size(),
                 static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) < 0) {
            watched.clear();
        }
    }
}

}  // namespace Pinger
