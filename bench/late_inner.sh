#!/usr/bin/env bash
# Runs inside a lab built by peers.sh for one path where answers come late: the path's physical
# limit, then pelorin --report against traceroute -I -q 1 and traceroute -I -q 1 -N 1 (both
# -w 2.5 -m 50, as pelorin), all three as the ordinary user the program is for (nobody), and
# what each printed.
#   late_inner.sh WORKDIR RUNS TIMEOUT_S TARGET_KIND LIMIT
# TARGET_KIND: absent, loop or addr (the lab's target by address); absent6, loop6, addr6 over
# IPv6 (the peers with -6). LIMIT: echo (one echo to the target, or to hop 50, as root), wait
# (one wait, 2.5 s), name (one reverse name of router 1 by the system resolver, as nobody).
set -euo pipefail
work=$1 runs=$2 timeout=$3 kind=$4 limit=$5
case "$kind" in
    absent) target=$PELORIN_LAB_ABSENT ;;
    absent6) target=$PELORIN_LAB_ABSENT6 ;;
    loop) target=$PELORIN_LAB_LOOP ;;
    loop6) target=$PELORIN_LAB_LOOP6 ;;
    addr6) target=$PELORIN_LAB_TARGET6 ;;
    *) target=$PELORIN_LAB_TARGET ;;
esac
six=()
[[ "$kind" == *6 ]] && six=(-6)
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
mkdir -p "$work/out"
# shellcheck source=bench/printed.sh
source "$(dirname "$0")/printed.sh"

case "$limit" in
    echo) ms=$("$BENCH_ECHO_TIME" "$target" 50 10000 || echo 0) ;;
    wait) ms=2500 ;;
    name)
        router=$(echo "$PELORIN_LAB_ROUTERS" | awk '{print $1}')
        start=$(date +%s%N)
        "${nobody[@]}" getent hosts "$router" >/dev/null || true
        ms=$((($(date +%s%N) - start) / 1000000))
        ;;
esac
echo "$ms" >"$work/limit"
echo "Physical limit ($limit): $ms ms."
echo

labels=("pelorin --report" "traceroute -I -q 1" "traceroute -I -q 1 -N 1")
BENCH_NO_WARMUP=1 "$BENCH_ALTERNATE" "$runs" "$timeout" "$work/out" "$work/case.sum" -- \
    "${labels[0]}" "${nobody[@]}" "$BENCH_PELORIN" --report "$target" ::: \
    "${labels[1]}" "${nobody[@]}" traceroute "${six[@]}" -I -q 1 -w 2.5 -m 50 "$target" ::: \
    "${labels[2]}" "${nobody[@]}" traceroute "${six[@]}" -I -q 1 -N 1 -w 2.5 -m 50 "$target"
echo
printed "$work" "${six[*]:+${six[*]} }-w 2.5 -m 50" "$target" " as nobody"
