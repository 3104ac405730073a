#!/usr/bin/env bash
# Rounds beside `mtr -r -c 10`, both as an ordinary user, on two lab paths: 6 routers of which
# router 3's answers leave 80 ms late and router 5 drops 30 % of its own time-exceeded messages
# (both forwarding everything at once), and 15 routers each hop 20 ms farther. Wall time for 10 rounds, CPU per round, the loss each shows at the
# lossy hop against the configured 30 %; then the statistics window's CPU while its rounds run,
# under Xvfb. Needs root (the lab). Prints Markdown.
#   bench/rounds.sh                  PELORIN_BENCH_RUNS (default 5) runs of each tool a path
#   PELORIN_BENCH_PROGRAM=/path/to/pelorin bench/rounds.sh
set -euo pipefail

source "$(dirname "$0")/setup.sh" rounds.sh pelorin pelorin_window_module lab_delay

export BENCH_PELORIN=${PELORIN_BENCH_PROGRAM:-$root/$build/app/pelorin}
export BENCH_RUNS=${PELORIN_BENCH_RUNS:-5}
command -v mtr >/dev/null || { echo "rounds.sh: mtr is missing (scripts/deps.sh bench)" >&2; exit 1; }
tests/lab/lab.sh sweep
echo "# Rounds beside mtr -r -c 10 ($(mtr --version))"
echo
BENCH_LOSSY_HOP=5 BENCH_SLOW_HOP=3 tests/lab/lab.sh run --routers 6 --slow-errors 3 80 --answer-loss 5 30 \
    -- "$root/bench/rounds_inner.sh" "6 routers, router 3's answers 80 ms late, router 5 drops 30 % of its own time-exceeded"
BENCH_LOSSY_HOP=0 tests/lab/lab.sh run --routers 15 --hop-delay 20 -- "$root/bench/rounds_inner.sh" \
    "15 routers, each hop 20 ms farther"
tests/lab/lab.sh run --routers 6 --slow-errors 3 80 --answer-loss 5 30 -- \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$root/bench/rounds_window_inner.sh"
