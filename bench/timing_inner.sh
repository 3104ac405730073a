#!/usr/bin/env bash
# Runs inside a lab built by peers.sh for a path whose answers depend on timing: times pelorin
# against traceroute -I -q 1 and traceroute -I -q 1 -N 1 (both with pelorin's 2.5 s wait and
# 50 hops), and shows what each printed.
#   timing_inner.sh WORKDIR RUNS TIMEOUT_S TARGET_KIND(absent|loop|name) PAUSE(0|1)
# PAUSE 1: every command is stopped for 3 s soon after its start (bench/paused.sh).
set -euo pipefail
work=$1 runs=$2 timeout=$3 kind=$4 pause=$5
case "$kind" in
    absent) target=$PELORIN_LAB_ABSENT ;;
    loop) target=$PELORIN_LAB_LOOP ;;
    *) target=$PELORIN_LAB_TARGET_NAME ;;
esac
here=$(dirname "$0")
wrap=()
((pause)) && wrap=(bash "$here/paused.sh")
mkdir -p "$work/out"
# shellcheck source=bench/printed.sh
source "$(dirname "$0")/printed.sh"

labels=("pelorin --report" "traceroute -I -q 1" "traceroute -I -q 1 -N 1")
BENCH_NO_WARMUP=1 "$BENCH_ALTERNATE" "$runs" "$timeout" "$work/out" "$work/case.sum" -- \
    "${labels[0]}" "${wrap[@]}" "$BENCH_PELORIN" --report "$target" ::: \
    "${labels[1]}" "${wrap[@]}" traceroute -I -q 1 -w 2.5 -m 50 "$target" ::: \
    "${labels[2]}" "${wrap[@]}" traceroute -I -q 1 -N 1 -w 2.5 -m 50 "$target"
echo
printed "$work" "-w 2.5 -m 50" "$target" "$( ((pause)) && echo ", stopped for 3 s")"
