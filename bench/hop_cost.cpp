// What one hop of TraceRoute costs besides waiting for the network: the engine's bookkeeping,
// the hop's reverse lookup, the line's formatting and the list append, on the lab's hosts-file
// names. Run inside a lab (bench/hop_cost.sh); the echo itself is measured apart.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "probe/icmp_echo.h"
#include "probe/ip_status.h"
#include "probe/pinger.h"
#include "probe/trace_engine.h"
#include "probe/trace_line.h"
#include "toolkit/memory_list_box.h"

namespace {

struct Lab {
    std::string target;                // the target's hosts-file name
    std::vector<std::string> routers;  // their dotted addresses, r1 first
};

const Lab& TheLab() {
    static const Lab lab = [] {
        Lab l;
        const char* name = std::getenv("PELORIN_LAB_TARGET_NAME");
        const char* routers = std::getenv("PELORIN_LAB_ROUTERS");
        if (name == nullptr || *name == '\0' || routers == nullptr || *routers == '\0') {
            std::fprintf(stderr, "hop_cost: run it in a lab with routers and names\n");
            std::exit(2);
        }
        l.target = name;
        std::istringstream in(routers);
        for (std::string r; in >> r;) {
            l.routers.push_back(r);
        }
        return l;
    }();
    return lab;
}

// Everything TraceRoute does for a hop answered by a router, in its order, but the echo: the
// engine's bookkeeping, the hop's reverse lookup (on a lookup thread in a real trace), the
// line's formatting and the list append. The target was resolved once before the trace.
void HopWork(benchmark::State& state) {
    const Lab& lab = TheLab();
    const Pinger::HostAddress target = Pinger::TargetAddress(lab.target);
    std::vector<Pinger::HostAddress> routers;
    for (const std::string& router : lab.routers) {
        routers.push_back(Pinger::DottedToAddress(router));
    }
    Pinger::TraceOptions options;
    options.maxHops = static_cast<std::int32_t>(routers.size());
    Toolkit::MemoryListBox list;
    auto engine = std::make_unique<Pinger::TraceEngine>(target, options, 1);
    std::size_t k = 0;
    const auto now = Pinger::Clock::now();
    for (auto _ : state) {
        const auto probe = engine->NextProbe(now);
        engine->Sent(probe->sequence, now);
        const Pinger::ProbeAnswer answer{
            probe->sequence, {Pinger::IpStatus::TtlExpiredTransit, routers[k]}, now};
        engine->Heard({&answer, 1}, now);
        const auto lookup = engine->NextLookup();
        engine->Named(lookup->hop, Pinger::ResolveIpAddress(lookup->address));
        const auto line = engine->NextLine();
        list.AddItem(line->line);
        list.SetListIndex(line->hop - 1);
        if (++k == routers.size()) {
            k = 0;
            list.Clear();
            state.PauseTiming();
            engine = std::make_unique<Pinger::TraceEngine>(target, options, 1);
            state.ResumeTiming();
        }
    }
    if (list.Lines().empty() && lab.routers.size() > 1) {
        state.SkipWithError("no line was made");
    } else if (!list.Lines().empty() &&
               list.Lines().front().find(".pelorin.lab") == std::string::npos) {
        // Names from the hosts file must be found, or the lookups measured are the wrong ones.
        state.SkipWithError(("hosts-file name not found: " + list.Lines().front()).c_str());
    }
}
BENCHMARK(HopWork)->Unit(benchmark::kMicrosecond);

// The parts on their own.
void ForwardLookup(benchmark::State& state) {
    const Lab& lab = TheLab();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Pinger::TargetAddress(lab.target));
    }
}
BENCHMARK(ForwardLookup)->Unit(benchmark::kMicrosecond);

void ReverseLookup(benchmark::State& state) {
    const Lab& lab = TheLab();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Pinger::TargetName(lab.routers.back()));
    }
}
BENCHMARK(ReverseLookup)->Unit(benchmark::kMicrosecond);

void NumericTarget(benchmark::State& state) {
    const Lab& lab = TheLab();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Pinger::TargetAddress(lab.routers.back()));
    }
}
BENCHMARK(NumericTarget);

void FormatAndAppend(benchmark::State& state) {
    Toolkit::MemoryListBox list;
    std::int32_t hop = 0;
    for (auto _ : state) {
        hop = hop % 50 + 1;
        list.AddItem(Pinger::TraceLine(hop, Pinger::TraceStatusText(hop % 3 - 2), "198.18.29.2",
                                       "r30.pelorin.lab"));
        list.SetListIndex(hop - 1);
        if (hop == 50) {
            list.Clear();
        }
    }
}
BENCHMARK(FormatAndAppend);

// The echo service's set-up and tear-down, which every echo exchange pays once.
void OpenEchoService(benchmark::State& state) {
    for (auto _ : state) {
        auto service = Pinger::Icmp::IcmpEcho::Open();
        if (!service) {
            state.SkipWithError("no ICMP socket");
            break;
        }
        benchmark::DoNotOptimize(service.get());
    }
}
BENCHMARK(OpenEchoService)->Unit(benchmark::kMicrosecond);

// The network part, for scale: one echo with the TTL that reaches router N (0: the farthest);
// its growth with N is the path's own cost, which every tool pays alike.
void EchoToRouter(benchmark::State& state) {
    const Lab& lab = TheLab();
    const Pinger::HostAddress target = Pinger::TargetAddress(lab.target);
    const auto last = static_cast<std::int32_t>(lab.routers.size());
    const auto ttl = state.range(0) > 0 && state.range(0) < last
                         ? static_cast<std::int32_t>(state.range(0))
                         : last;
    const std::string payload(Pinger::EchoPayload);
    for (auto _ : state) {
        std::int32_t timeout = 2500;
        Pinger::HostAddress hop = 0;
        benchmark::DoNotOptimize(Pinger::SendEcho(target, timeout, ttl, payload, hop));
        if (hop == 0) {
            state.SkipWithError("the router did not answer");
            break;
        }
    }
}
BENCHMARK(EchoToRouter)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A whole trace in-process (no start-up), network included, with WINDOW probes in flight and
// names on (1) or off (0); per_hop is its time per line.
void WholeTrace(benchmark::State& state) {
    const Lab& lab = TheLab();
    const Pinger::HostAddress target = Pinger::TargetAddress(lab.target);
    Pinger::TraceOptions options;
    options.inFlight = static_cast<int>(state.range(0));
    options.names = state.range(1) != 0;
    Toolkit::MemoryListBox list;
    Toolkit::NoEvents none;
    for (auto _ : state) {
        Pinger::TraceRoute(target, options, list, none);
    }
    if (list.Lines().size() != lab.routers.size() + 1) {
        state.SkipWithError("the trace did not end at the target");
        return;
    }
    state.counters["per_hop"] =
        benchmark::Counter(static_cast<double>(state.iterations() * list.Lines().size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(WholeTrace)
    ->ArgNames({"in_flight", "names"})
    ->Args({16, 1})
    ->Args({1, 1})
    ->Args({16, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
