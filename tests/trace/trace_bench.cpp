// Wall time of TraceRoute towards the lab's target, over several runs.
//   lab.sh run --routers 10 -- trace_bench [RUNS [IN_FLIGHT [NAMES]]]
// IN_FLIGHT: probes in flight (default 16); NAMES 0: no reverse lookups.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe/pinger.h"
#include "toolkit/memory_list_box.h"

int main(int argc, char** argv) {
    constexpr int MaxRuns = 101;
    const char* name = std::getenv("PELORIN_LAB_TARGET_NAME");
    if (name == nullptr || *name == '\0') {
        std::fprintf(stderr, "trace_bench: run it in a lab with names (lab.sh run --routers N)\n");
        return 2;
    }
    const std::string target = name;
    const int runs = std::clamp(argc > 1 ? std::atoi(argv[1]) : 9, 1, MaxRuns);
    Pinger::TraceOptions options;
    options.inFlight = std::clamp(argc > 2 ? std::atoi(argv[2]) : 16, 1, 255);
    options.names = argc > 3 ? std::atoi(argv[3]) != 0 : true;
    const Pinger::HostAddress address = Pinger::TargetAddress(target);
    const std::string dotted = Pinger::AddressToDotted(address);
    Toolkit::NoEvents none;

    std::vector<double> times;
    Toolkit::MemoryListBox list;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        Pinger::TraceRoute(address, options, list, none);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        times.push_back(took.count());
        if (list.Lines().empty() || list.Lines().back().find(dotted) == std::string::npos) {
            std::fprintf(stderr, "trace_bench: run %d did not end at the target\n", run + 1);
            return 1;
        }
    }
    for (const std::string& line : list.Lines()) {
        std::printf("%s\n", line.c_str());
    }
    for (const double t : times) {
        std::printf("%.2f ms\n", t);
    }
    std::sort(times.begin(), times.end());
    std::printf("median %.2f ms over %d runs (min %.2f, max %.2f), %zu hops\n",
                times[times.size() / 2], runs, times.front(), times.back(), list.Lines().size());
    return 0;
}
