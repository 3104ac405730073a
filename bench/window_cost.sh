#!/usr/bin/env bash
# The window's cost under Xvfb: time from start to the window shown (several starts), CPU while
# idle, and peak RSS after a trace over a 30-router lab path typed into the window. Needs root
# (the lab). Prints Markdown.
#   bench/window_cost.sh            PELORIN_BENCH_RUNS (default 10) starts
#   PELORIN_BENCH_PROGRAM=/path/to/pelorin bench/window_cost.sh   another build's program
set -euo pipefail

source "$(dirname "$0")/setup.sh" window_cost.sh pelorin bench_window_shown

export BENCH_PELORIN=${PELORIN_BENCH_PROGRAM:-$root/$build/app/pelorin}
export BENCH_WINDOW_SHOWN="$root/$build/bench/bench_window_shown"
export BENCH_RUNS=${PELORIN_BENCH_RUNS:-10}
tests/lab/lab.sh sweep
tests/lab/lab.sh run --routers 30 -- \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$root/bench/window_inner.sh"
