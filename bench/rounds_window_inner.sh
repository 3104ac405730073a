#!/usr/bin/env bash
# Runs under Xvfb in the lab's client namespace (see rounds.sh): the window opened, the target
# typed in its box, Ctrl+T, then the CPU of the whole process while its rounds run.
set -euo pipefail
export QT_QPA_PLATFORM=xcb
"$BENCH_PELORIN" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {printf "%d", s}'; }
xdotool search --sync --onlyvisible --name '^Pelorin' >/dev/null
sleep 1
xdotool key ctrl+a type --delay 1 "$PELORIN_LAB_TARGET_NAME"
xdotool key ctrl+t
xdotool search --sync --onlyvisible --name '^Statistiques' >/dev/null
sleep 2  # the first rounds, names and layout
# Three spans of 10 s, one after the other: their median.
secs=10
spans=()
for _ in 1 2 3; do
    t0=$(cpu_ns "$pid")
    sleep "$secs"
    t1=$(cpu_ns "$pid")
    spans+=($((t1 - t0)))
done
t=$(printf '%s\n' "${spans[@]}" | sort -n | sed -n 2p)
echo "## The statistics window while its rounds run (1 s apart, 6 routers)"
echo
echo "| measure | value |"
echo "|---|---:|"
awk -v t="$t" -v s="$secs" 'BEGIN {printf "| CPU of the process over %d s of rounds, median of 3 spans | %.1f ms (%.2f %% of one CPU) |\n| CPU per round | %.2f ms |\n", s, t / 1e6, 100 * t / 1e9 / s, t / 1e6 / s}'
echo "| the 3 spans | $(printf '%s\n' "${spans[@]}" | awk '{printf "%s%.1f ms", (NR > 1 ? ", " : ""), $1 / 1e6}') |"
echo "| threads | $(awk '$1 == "Threads:" {print $2}' /proc/$pid/status) |"
echo "| RSS (VmRSS) | $(awk '$1 == "VmRSS:" {print $2}' /proc/$pid/status) kB |"
echo
# What the window showed then, to look at.
[[ -n "${BENCH_SCREENSHOT:-}" ]] && import -window root "$BENCH_SCREENSHOT"
true
