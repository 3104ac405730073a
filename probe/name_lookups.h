#pragma once

// Reverse lookups that run alongside a trace, in the trace's own poll: an asynchronous
// resolver (c-ares) reads the hosts file and asks the name servers of resolv.conf, in the order
// nsswitch.conf gives them, with no thread of its own. At most a fixed number are out at once;
// the rest wait their turn. Dropping the object cancels whatever is still out, at once.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "probe/clock.h"
#include "probe/ip_address.h"
#include "probe/resolver_settings.h"

namespace Pinger {

class NameLookups {
  public:
    // Where the names come from; the system's configuration unless a test says otherwise.
    struct Source {
        // Only this name server ("127.0.0.1:5353"), with no hosts file.
        std::string onlyServer;
        // The resolver's settings; read from the system when not given. Its name servers, in
        // turn (or from the next one on with rotate), each asked for `timeoutSeconds`, in as
        // many rounds as `attempts`; onlyServer takes their place.
        std::optional<ResolverSettings> settings;
    };

    explicit NameLookups(int concurrency, const Source& source = {});
    ~NameLookups();
    NameLookups(const NameLookups&) = delete;
    NameLookups& operator=(const NameLookups&) = delete;

    // Looks up the name of `address` under `key`; its answer comes with TakeDone.
    void Start(std::int32_t key, const IpAddress& address);
    // The lookups finished since the last call, as (key, name as shown; empty: none).
    std::vector<std::pair<std::int32_t, std::string>> TakeDone();

    // Asks the TXT record of `name` under `key`, in the same turn and limit as the names; its
    // answer comes with TakeTexts.
    void StartText(std::int32_t key, const std::string& name);
    // The TXT lookups finished since the last call, as (key, the record's first string as
    // sent; empty: none).
    std::vector<std::pair<std::int32_t, std::string>> TakeTexts();

    // The descriptors to watch for the lookups still out, appended to `into`.
    void Watch(std::vector<pollfd>& into) const;
    // When the resolver must be called back without anything to read (a retry, a timeout).
    std::optional<Clock::time_point> NextTimeout() const;
    // Reads and writes what `polled` says is ready, and handles the timeouts that are due.
    void Process(std::span<const pollfd> polled);

    // Lookups asked of the resolver and not answered.
    int Outstanding() const;
    // Why lookups could not run (no file descriptor left for the resolver), in French; empty
    // while they could.
    const std::string& Failure() const;

  private:
    struct Channel;
    std::unique_ptr<Channel> channel_;
};

}  // namespace Pinger
