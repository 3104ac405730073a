#pragma once

// Reverse lookups that run alongside a trace, through the system resolver on threads of their
// own, at most a fixed number at a time. Threads are added one by one while lookups wait, each
// a little after the one before: a hosts file answers faster than threads start (and lookups
// in parallel slow each other down), while a slow name server gets them all at once.
// Nothing waits for them: lookups still running when their owner goes are abandoned, their
// threads end on their own and their answers are dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "probe/pinger.h"

namespace Pinger {

class NameLookups {
  public:
    explicit NameLookups(int concurrency);
    ~NameLookups();
    NameLookups(const NameLookups&) = delete;
    NameLookups& operator=(const NameLookups&) = delete;

    using Clock = std::chrono::steady_clock;

    // Looks up the name of `address` for `hop` (ResolveAddress), as soon as a thread is free.
    void Start(std::int32_t hop, HostAddress address);
    // Adds a thread where lookups have waited long enough for one; call it from time to time.
    void Grow(Clock::time_point now);
    // When Grow should be called next; none while no thread is wanted.
    std::optional<Clock::time_point> NextGrowth() const;
    // The lookups finished since the last call, as (hop, name).
    std::vector<std::pair<std::int32_t, std::string>> TakeDone();
    // Readable while TakeDone() has something; -1 where no descriptor could be had.
    int Fd() const;

    // Lookup threads of the whole process still running, abandoned ones included.
    static int ThreadsRunning();

  private:
    struct Shared;
    void AddThread();
    std::shared_ptr<Shared> shared_;
};

}  // namespace Pinger
