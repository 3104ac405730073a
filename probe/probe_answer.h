#pragma once

// What a message says about one of our probes, the same from the decoders through the echo
// service to the trace, and what sending one gave.

#include <cstdint>
#include <optional>
#include <utility>

#include "probe/clock.h"
#include "probe/icmp_extensions.h"
#include "probe/ip_address.h"
#include "probe/ip_status.h"

namespace Pinger {

// The status a message stands for and the node that sent it, with what an error's extension
// structure says (empty: none, or one that did not hold together).
struct Answer {
    Answer() = default;
    Answer(std::uint32_t status_, IpAddress address_, Icmp::Extensions extensions_ = {},
           Cause cause_ = Cause::None)
        : status(status_), address(address_), extensions(std::move(extensions_)), cause(cause_) {}

    std::uint32_t status = 0;
    IpAddress address;
    Icmp::Extensions extensions;
    Cause cause = Cause::None;
    friend bool operator==(const Answer&, const Answer&) = default;
};

// The outcome of putting one probe on the wire.
struct ProbeSent {
    std::uint32_t status = 0;  // IpStatus::Success, or a local failure's status
    Clock::time_point at;
    Cause cause = Cause::None;
};

// A message that answers the probe with `sequence`, and when it reached this host (set by the
// socket that read it). A local error that quotes no probe names none.
struct ProbeAnswer {
    std::optional<std::uint16_t> sequence;
    Answer answer;
    Clock::time_point at{};
    friend bool operator==(const ProbeAnswer&, const ProbeAnswer&) = default;
};

}  // namespace Pinger
