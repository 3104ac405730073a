#pragma once

// The names a trace shows. The target's is asked first, for the caller's labels, and serves
// every line that shows the target; each hop's is asked as soon as the engine knows its
// address. A name is waited for at most the resolver's own time, counted only while the
// process runs; after that its line goes out without one. When asked, each hop's network (its
// origin AS, then the AS's holder) is looked up beside its name, through the same resolver and
// within the same time from the same start: a line waits for neither longer than that.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe/ip_address.h"
#include "probe/network_lookups.h"
#include "probe/trace_network.h"
#include "probe/trace_outcome.h"

namespace Pinger {

class TraceEngine;

class TraceNames {
  public:
    // The system resolver's own time for one name (ResolverSettings::Patience).
    static std::chrono::milliseconds ResolverPatience();

    // Names for `engine`'s lines, asked over `network`; the target's also goes to `lines`.
    // Nothing is asked when `asked` is false.
    TraceNames(const IpAddress& target, bool asked, std::chrono::milliseconds patience,
               TraceNetwork& network, TraceEngine& engine, TraceLines& lines);

    // Also asks each hop's network of the IP-to-AS service under `zone`; empty: the public
    // one, never asked about an address that is not global unicast. Before Start.
    void AskNetworks(std::string zone);
    // Asks the target's name; once, before the first probe.
    void Start();
    // Asks every name the engine's lines now want; the target's is answered from its own.
    void Ask(Clock::time_point now);
    // `until`, or earlier when a name is given up before then.
    Clock::time_point Until(Clock::time_point until) const;
    // A wait that ended `late` after it was due: the process did not run meanwhile, and
    // neither did the lookups, so their time is moved on by as much.
    void Overslept(Clock::duration late);
    // Hands over the names and TXT records that came, then gives up those whose time has
    // passed at `now`.
    void Take(std::vector<NameAnswer> names, std::vector<NameAnswer> texts, Clock::time_point now);

    // The target's name is known, given up, or was never asked.
    bool TargetSettled() const { return !asked_ || targetName_.has_value(); }
    // The target's name as shown; empty until it is known, or when it has none.
    std::string TargetName() const { return targetName_.value_or(std::string()); }

  private:
    struct Pending {
        std::int32_t key;  // the hop, or TargetKey
        Clock::time_point giveUpAt;
    };
    static constexpr std::int32_t TargetKey = 0;

    void Named(std::int32_t key, std::string name);
    // A hop's name for the engine, held while its network is still asked.
    void HopNamed(std::int32_t hop, std::string name);
    // The hop's network lookup is over (`network` empty: nothing known); its name may go.
    void Networked(std::int32_t hop, std::optional<HopNetwork> network);

    IpAddress target_;
    bool asked_;
    std::chrono::milliseconds patience_;
    TraceNetwork& network_;
    TraceEngine& engine_;
    TraceLines& lines_;
    std::vector<Pending> pending_;
    std::optional<std::string> targetName_;
    std::vector<std::int32_t> awaitingTarget_;  // hops that show the target, before its name
    std::optional<NetworkLookups> networks_;    // when asked
    std::vector<std::pair<std::int32_t, std::string>> heldNames_;
};

}  // namespace Pinger
