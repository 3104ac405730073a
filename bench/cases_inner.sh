#!/usr/bin/env bash
# Runs inside a lab built by peers.sh for one of the trace's hard paths: times pelorin against
# the ICMP peers on it, and shows what each printed when asked.
#   cases_inner.sh WORKDIR RUNS TIMEOUT_S SHOW(0|1) TARGET_KIND(name|rr|silent|name6|silent6)
# TARGET_KIND: the target by name, the round-robin name, or the target by name when it never
# answers (then pelorin's lines are counted instead of looking for the target); name6 and
# silent6 are the same over IPv6, the target by its IPv6 address and the peers with -6.
set -euo pipefail
work=$1 runs=$2 timeout=$3 show=$4 kind=$5
target=$PELORIN_LAB_TARGET_NAME
reached=$PELORIN_LAB_TARGET
six=""
[[ "$kind" == rr ]] && target=$PELORIN_LAB_RR_NAME
if [[ "$kind" == name6 || "$kind" == silent6 ]]; then
    target=$PELORIN_LAB_TARGET6 reached=$PELORIN_LAB_TARGET6 six="-6 " kind=${kind%6}
fi
p=$BENCH_PELORIN
mkdir -p "$work/out"

labels=("pelorin --report" "traceroute ${six}-I -q 1" "traceroute ${six}-I -q 1 -N 1" "tracepath ${six% }")
labels[3]=${labels[3]% }
# Runs long enough not to need a warm-up.
# shellcheck disable=SC2086
BENCH_NO_WARMUP=1 "$BENCH_ALTERNATE" "$runs" "$timeout" "$work/out" "$work/case.sum" -- \
    "${labels[0]}" "$p" --report "$target" ::: \
    "${labels[1]}" traceroute $six-I -q 1 "$target" ::: \
    "${labels[2]}" traceroute $six-I -q 1 -N 1 "$target" ::: \
    "${labels[3]}" tracepath $six"$target"
echo
if [[ "$kind" == rr ]]; then
    echo "\`$target\` is served as $PELORIN_LAB_RR_ADDRS in turn, one address per answer."
    echo
fi
if ((show)); then
    for i in "${!labels[@]}"; do
        echo "\`${labels[$i]} $target\` printed (its last run):"
        echo
        echo '```'
        head -c 6000 "$work/out/$i.out"
        echo '```'
        echo
    done
elif [[ "$kind" == silent ]]; then
    echo "pelorin's last report has $(grep -c '^[0-9]' "$work/out/0.out") hop lines," \
        "$(grep -c '^[0-9].*Timeout' "$work/out/0.out") of them Timeout. (\`tracepath\` probes" \
        "with UDP, which a target that ignores echo still answers.)"
    echo
elif ! grep -q "$reached" "$work/out/0.out"; then
    # A failed or short trace must not pass for a fast one.
    echo "**pelorin's last report on this path does not reach the target:**"
    echo
    echo '```'
    head -c 4000 "$work/out/0.out"
    echo '```'
    echo
fi
