#pragma once

// Reverse lookups that run alongside a trace, through the system resolver on threads of their
// own, at most a fixed number at a time. A lookup starts at once on an idle thread (or the first
// thread); lookups that have waited a millisecond with every thread busy all get a thread then,
// at once. A hosts file answers in microseconds, so one thread serves a whole trace without a
// wake-up per name, while a slow name server gets every pending lookup together. A thread that
// finds no work lingers a little for more.
// Nothing waits for them: lookups still running when their owner goes are abandoned (each
// thread holds a Toolkit::AbandonableWork), their threads end on their own and their answers
// are dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "probe/host_address.h"

namespace Pinger {

class NameLookups {
  public:
    // How an address becomes its shown name; ResolveAddress unless a test says otherwise.
    using Resolve = std::string (*)(HostAddress);

    explicit NameLookups(int concurrency, Resolve resolve = nullptr);
    ~NameLookups();
    NameLookups(const NameLookups&) = delete;
    NameLookups& operator=(const NameLookups&) = delete;

    using Clock = std::chrono::steady_clock;

    // Looks up the name of `address` under `key`.
    void Start(std::int32_t key, HostAddress address);
    // Gives every lookup that has waited long enough a thread of its own; call it at NextGrowth.
    void Grow(Clock::time_point now);
    // When Grow should be called next; none while no lookup waits for a thread.
    std::optional<Clock::time_point> NextGrowth() const;
    // The lookups finished since the last call, as (key, name).
    std::vector<std::pair<std::int32_t, std::string>> TakeDone();
    // Readable while TakeDone() has something; -1 where no descriptor could be had.
    int Fd() const;

  private:
    struct Shared;
    void AddThread();
    std::shared_ptr<Shared> shared_;
};

}  // namespace Pinger
