#!/usr/bin/env bash
# The per-hop work of a trace outside the network wait, on a 30-router lab path with names in
# the lab's hosts file. Needs root (the lab).
#   bench/hop_cost.sh [GOOGLE_BENCHMARK_OPTIONS...]
set -euo pipefail

source "$(dirname "$0")/setup.sh" hop_cost.sh bench_hop_cost

tests/lab/lab.sh sweep
tests/lab/lab.sh run --routers 30 -- "$root/$build/bench/bench_hop_cost" "$@"
