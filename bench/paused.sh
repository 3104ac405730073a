#!/usr/bin/env bash
# Runs a command that is stopped for a while soon after its start, as Ctrl+Z then fg would:
#   paused.sh COMMAND [ARGS...]
# SIGSTOP BENCH_PAUSE_AFTER_MS (50) after the start, SIGCONT BENCH_PAUSE_MS (3000) later, by the
# lab's lab_pause (PELORIN_LAB_BIN). Exits as COMMAND.
set -uo pipefail
"$@" &
pid=$!
"$PELORIN_LAB_BIN/lab_pause" --pid "$pid" --after "${BENCH_PAUSE_AFTER_MS:-50}" \
    --for "${BENCH_PAUSE_MS:-3000}" &
pauser=$!
status=0
wait "$pid" || status=$?
wait "$pauser" 2>/dev/null
exit "$status"
