#pragma once

// Reverse lookups that run alongside a trace, through the system resolver on threads of their
// own, at most a fixed number at a time: a lookup starts at once on an idle thread or a new one
// while fewer than that run, else it waits for the first thread to come free. A thread that
// finds no work lingers a little for more, so that a trace reuses a few threads.
// Nothing waits for them: lookups still running when their owner goes are abandoned (each
// thread holds a Toolkit::AbandonableWork), their threads end on their own and their answers
// are dropped.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "probe/ip_address.h"

namespace Pinger {

class NameLookups {
  public:
    // How an address becomes its shown name; ResolveAddress unless a test says otherwise.
    using Resolve = std::string (*)(const IpAddress&);

    explicit NameLookups(int concurrency, Resolve resolve = nullptr);
    ~NameLookups();
    NameLookups(const NameLookups&) = delete;
    NameLookups& operator=(const NameLookups&) = delete;

    // Looks up the name of `address` under `key`.
    void Start(std::int32_t key, const IpAddress& address);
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
