#pragma once

// Reverse lookups that run alongside a trace, each through the system resolver on a thread of
// its own, at most a fixed number at a time. Nothing waits for them: lookups still running when
// their owner goes are abandoned, their threads end on their own and their answers are dropped.

#include <cstdint>
#include <memory>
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

    // Looks up the name of `address` for `hop` (ResolveAddress), as soon as a thread is free.
    void Start(std::int32_t hop, HostAddress address);
    // The lookups finished since the last call, as (hop, name).
    std::vector<std::pair<std::int32_t, std::string>> TakeDone();
    // Readable while TakeDone() has something; -1 where no descriptor could be had.
    int Fd() const;

    // Lookup threads of the whole process still running, abandoned ones included.
    static int ThreadsRunning();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace Pinger
