#!/usr/bin/env bash
# Runs inside a lab with a silent router (see peers.sh): one run of each tool, its wall time
# and what it printed.
#   silent_inner.sh WORKDIR
set -euo pipefail
work=$1
target=$PELORIN_LAB_TARGET_NAME
p=$BENCH_PELORIN
mkdir -p "$work"

labels=("pelorin --report" "traceroute -I -q 1 -N 1" "traceroute -I" "tracepath" "mtr -r -c 1")
BENCH_NO_WARMUP=1 "$BENCH_ALTERNATE" 1 120 "$work" "$work/silent.sum" -- \
    "${labels[0]}" "$p" --report "$target" ::: \
    "${labels[1]}" traceroute -I -q 1 -N 1 "$target" ::: \
    "${labels[2]}" traceroute -I "$target" ::: \
    "${labels[3]}" tracepath "$target" ::: \
    "${labels[4]}" mtr -r -c 1 "$target"
echo
for i in "${!labels[@]}"; do
    echo "\`${labels[$i]} $target\` printed:"
    echo
    echo '```'
    head -c 6000 "$work/$i.out"
    echo '```'
    echo
done
