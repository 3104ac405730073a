#!/usr/bin/env bash
# The headless program beside the peers, in one run: start-up (--version), a whole --report on
# a one-router lab path, and the peak memory of that report (/usr/bin/time -v). Needs root (the
# lab). Prints Markdown.
#   bench/headless.sh                      PELORIN_BENCH_RUNS runs each (default 20)
#   PELORIN_BENCH_BASELINE=/path/to/pelorin bench/headless.sh   another build's program beside
#   PELORIN_BENCH_PROGRAM=/path/to/pelorin bench/headless.sh    time another build instead
set -euo pipefail

runs=${PELORIN_BENCH_RUNS:-20}
source "$(dirname "$0")/setup.sh" headless.sh pelorin bench_alternate

export BENCH_PELORIN=${PELORIN_BENCH_PROGRAM:-$root/$build/app/pelorin}
export BENCH_BASELINE=${PELORIN_BENCH_BASELINE:-}
export BENCH_ALTERNATE="$root/$build/bench/bench_alternate"
export BENCH_RUNS=$runs
work=$(mktemp -d /tmp/pelorin-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "# The headless program against peer tools"
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, kernel $(uname -r), $runs runs each."
echo "$("$BENCH_PELORIN" --version 2>&1 | head -1) ($BENCH_PELORIN); $(traceroute --version 2>&1 | head -1);" \
    "$(tracepath -V 2>&1 | head -1)"
[[ -z "$BENCH_BASELINE" ]] || echo "Baseline: $BENCH_BASELINE"
echo
tests/lab/lab.sh sweep
tests/lab/lab.sh run --routers 1 -- "$root/bench/headless_inner.sh" "$work"
