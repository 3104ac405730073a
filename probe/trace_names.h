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

#include "probe/as_query.h"
#include "probe/ip_address.h"
#include "probe/trace_network.h"
#include "probe/trace_outcome.h"

namespace Pinger {

class TraceEngine;

// The reverse lookups still waited for, each under the key it was asked with, and when each is
// given up: the patience after it was asked, moved on (Woke) for a time the process did not
// run. Every name a trace or its rounds show is waited for here.
class NameWaits {
  public:
    // The key of the target's own name, asked first.
    static constexpr std::int32_t TargetKey = 0;

    explicit NameWaits(std::chrono::milliseconds patience) : patience_(patience) {}

    // The lookup of `key` was started at `now`.
    void Asked(std::int32_t key, Clock::time_point now);
    bool Empty() const { return pending_.empty(); }
    // `until`, or earlier when a name is given up before then.
    Clock::time_point Until(Clock::time_point until) const;
    // A wait due to end at `due` ended at `woke`. Far later, and the process did not run
    // meanwhile (stopped, suspended, a stalled machine), nor did the lookups: their time is
    // moved on by as much.
    void Woke(Clock::time_point due, Clock::time_point woke);
    // What is settled: of `names`, those still waited for, in the order they came; then those
    // whose time has passed at `now`, in the order they were asked, each with an empty name.
    std::vector<NameAnswer> Take(std::vector<NameAnswer> names, Clock::time_point now);

  private:
    struct Pending {
        std::int32_t key;
        Clock::time_point giveUpAt;
    };

    std::chrono::milliseconds patience_;
    std::vector<Pending> pending_;  // in the order asked
};

// Each address's network from the DNS TXT records of an IP-to-AS service, under the caller's
// keys: the origin record, then the holder's, both within the time a name has from the same
// start (a NameWaits of its own), given up with what came of it by then.
class NetworkLookups {
  public:
    // `zone` empty: the public service, never asked about an address that is not global
    // unicast.
    NetworkLookups(TraceNetwork& network, std::string zone, std::chrono::milliseconds patience);

    // Starts `key`'s lookup at `now`, unless `address` may not be asked; says whether it did.
    bool Start(std::int32_t key, const IpAddress& address, Clock::time_point now);
    bool Pending(std::int32_t key) const;
    bool Empty() const { return lookups_.empty(); }
    Clock::time_point Until(Clock::time_point until) const { return waits_.Until(until); }
    void Woke(Clock::time_point due, Clock::time_point woke) { waits_.Woke(due, woke); }

    // A lookup over: its key and what is known (nothing: no network to show).
    struct Done {
        std::int32_t key;
        std::optional<HopNetwork> network;
    };
    // Takes the TXT records that came, then gives up those whose time has passed at `now`.
    std::vector<Done> Take(std::vector<NameAnswer> texts, Clock::time_point now);

  private:
    struct Lookup {
        std::int32_t key;
        std::optional<As::Origin> origin;  // once its first record came
    };
    std::string_view Zone() const;

    TraceNetwork& network_;
    std::string zone_;
    NameWaits waits_;
    std::vector<Lookup> lookups_;
};

class TraceNames {
  public:
    // Names for `engine`'s lines, asked over `network`; the target's also goes to `lines`.
    // Nothing is asked when `asked` is false.
    TraceNames(const IpAddress& target, bool asked, std::chrono::milliseconds patience,
               TraceNetwork& network, TraceEngine& engine, TraceLines& lines);

    // Also asks each hop's network of the IP-to-AS service under `zone` (NetworkLookups).
    // Before Start.
    void AskNetworks(std::string zone);
    // Asks the target's name; once, before the first probe.
    void Start();
    // Asks every name the engine's lines now want; the target's is answered from its own.
    void Ask(Clock::time_point now);
    // `until`, or earlier when a name is given up before then.
    Clock::time_point Until(Clock::time_point until) const;
    // As NameWaits::Woke.
    void Woke(Clock::time_point due, Clock::time_point woke);
    // Hands over the names and TXT records that came, then gives up those whose time has
    // passed at `now`.
    void Take(std::vector<NameAnswer> names, std::vector<NameAnswer> texts, Clock::time_point now);

    // The target's name is known, given up, or was never asked.
    bool TargetSettled() const { return !asked_ || targetName_.has_value(); }
    // The target's name as shown; empty until it is known, or when it has none.
    std::string TargetName() const { return targetName_.value_or(std::string()); }

  private:
    static constexpr std::int32_t TargetKey = NameWaits::TargetKey;  // the other keys are hops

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
    NameWaits waits_;
    std::optional<std::string> targetName_;
    std::vector<std::int32_t> awaitingTarget_;  // hops that show the target, before its name
    std::optional<NetworkLookups> networks_;    // when asked
    std::vector<std::pair<std::int32_t, std::string>> heldNames_;
};

}  // namespace Pinger
