#!/usr/bin/env bash
# The per-hop work of a trace outside the network wait, on a 30-router lab path with names in
# the lab's hosts file. Needs root (the lab).
#   bench/hop_cost.sh [GOOGLE_BENCHMARK_OPTIONS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[[ "$(id -u)" == 0 ]] || { echo "hop_cost.sh: run as root (it builds network namespaces)" >&2; exit 1; }

build=${PELORIN_BUILD_DIR:-build-bench}
scripts/deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_BUILD_BENCH=ON \
    -DPELORIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_hop_cost -j "$(nproc)" >/dev/null

tests/lab/lab.sh sweep
tests/lab/lab.sh run --routers 30 -- "$root/$build/bench/bench_hop_cost" "$@"
