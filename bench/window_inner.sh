#!/usr/bin/env bash
# Runs under Xvfb in the lab's client namespace (see window_cost.sh).
set -euo pipefail
export QT_QPA_PLATFORM=xcb
p=$BENCH_PELORIN
work=$(mktemp -d /tmp/pelorin-window.XXXXXX)
pid=""
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# CPU time (ns) all threads of the process ran so far, and their wake-ups (context switches).
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {printf "%d", s}'; }
wakeups() { cat /proc/"$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches:/ {s += $2} END {print s}'; }
field() { awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"; }
echoes() { awk '/^Icmp:/ {n++; if (n == 1) for (i = 1; i <= NF; i++) h[i] = $i; else for (i = 1; i <= NF; i++) if (h[i] == "OutEchos") print $i}' /proc/net/snmp; }

# Start to window shown, several times; the last window stays for the rest.
mapped=()
painted=()
for ((r = 1; r <= BENCH_RUNS; r++)); do
    [[ -n "$pid" ]] && { kill "$pid"; while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done; }
    "$BENCH_WINDOW_SHOWN" "$p" >"$work/shown"
    pid=$(awk '$1 == "pid" {print $2}' "$work/shown")
    mapped+=("$(awk '$1 == "mapped_ms" {print $2}' "$work/shown")")
    painted+=("$(awk '$1 == "painted_ms" {print $2}' "$work/shown")")
done
read -r _ win wx wy ww wh < <(grep '^window' "$work/shown")

stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f | %.1f | %.1f", m, v[1], v[NR]}'; }

echo "## The window (Xvfb, $(wc -w <<<"$PELORIN_LAB_ROUTERS") routers)"
echo
echo "| measure | median | min | max |"
echo "|---|---:|---:|---:|"
echo "| start to window mapped, ms ($BENCH_RUNS starts) | $(stats "${mapped[@]}") |"
echo "| start to window painted, ms | $(stats "${painted[@]}") |"

sleep 1
idle_secs=5
t0=$(cpu_ns "$pid"); w0=$(wakeups "$pid")
sleep "$idle_secs"
t1=$(cpu_ns "$pid"); w1=$(wakeups "$pid")
rss_before=$(field "$pid" VmHWM)

# A trace through the window: the pointer and the keyboard go through XTEST, as a user's would.
before=$(echoes)
tx=$((wx + 192 + 76)); ty=$((wy + 376 + 9))
bx=$((wx + 504 + 40)); by=$((wy + 376 + 12))
xdotool mousemove "$tx" "$ty" click --repeat 3 1
xdotool key ctrl+a type --delay 1 "$PELORIN_LAB_TARGET_NAME"
xdotool mousemove "$bx" "$by" click 1
start=$(date +%s%N)
want=$(($(wc -w <<<"$PELORIN_LAB_ROUTERS") + 1))
for ((i = 0; i < 200; i++)); do
    (($(echoes) - before >= want)) && break
    sleep 0.05
done
sent=$(($(echoes) - before))
sleep 1
t2=$(cpu_ns "$pid"); w2=$(wakeups "$pid")
sleep "$idle_secs"
t3=$(cpu_ns "$pid"); w3=$(wakeups "$pid")

echo
echo "| measure | value |"
echo "|---|---:|"
idle() { awk -v t="$1" -v s="$idle_secs" -v w="$2" 'BEGIN {printf "%.3f ms of CPU (%.4f %%), %d wake-ups", t / 1e6, 100 * t / 1e9 / s, w}'; }
echo "| CPU while idle after start, ${idle_secs} s | $(idle $((t1 - t0)) $((w1 - w0))) |"
echo "| peak RSS before the trace (VmHWM) | $rss_before kB |"
echo "| echo requests the window's trace sent | $sent (the path needs $want) |"
echo "| peak RSS after the trace (VmHWM) | $(field "$pid" VmHWM) kB |"
echo "| RSS after the trace (VmRSS) | $(field "$pid" VmRSS) kB |"
echo "| CPU while idle after the trace, ${idle_secs} s | $(idle $((t3 - t2)) $((w3 - w2))) |"
echo "| threads after the trace | $(field "$pid" Threads) |"
echo
if ((sent < want)); then
    echo "**The trace did not reach the target through the window** (clicks at $tx,$ty and $bx,$by)."
fi
