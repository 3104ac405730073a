#pragma once

// The system resolver's settings as glibc reads them: resolv.conf's `nameserver` and `options`
// lines, then RES_OPTIONS, with glibc's defaults and caps. Read once per trace, they drive both
// the trace's own lookups and how long a name is waited for.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace Pinger {

struct ResolverSettings {
    static constexpr int MaxServers = 3;  // glibc's MAXNS: later nameserver lines are ignored

    int timeoutSeconds = 5;            // per query to one server (RES_TIMEOUT)
    int attempts = 2;                  // rounds over the servers (RES_DFLRETRY)
    bool rotate = false;               // each query starts at the next server
    std::vector<std::string> servers;  // as written ("192.0.2.1", "2001:db8::1"); none: local

    // From the system: _PATH_RESCONF, then the environment.
    static ResolverSettings Read();
    // From the text of a resolv.conf and a RES_OPTIONS value (null: unset).
    static ResolverSettings Parse(std::string_view conf, const char* resOptions);

    // The longest glibc waits for one name: each attempt asks every server in turn, the first
    // for `timeoutSeconds`, server i after it for (timeout << i) / servers, at least a second.
    std::chrono::milliseconds Patience() const;
};

}  // namespace Pinger
