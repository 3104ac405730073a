#!/usr/bin/env bash
# Whole traces against peer tools on lab paths of 5, 15 and 30 routers, then one run each with a
# silent router in the middle. Needs root (the lab). Prints Markdown.
#
#   bench/peers.sh                   everything (about 10 minutes: mtr takes 6 s a run)
#   PELORIN_BENCH_RUNS=20 bench/peers.sh
#   PELORIN_BENCH_PATHS="5 30" bench/peers.sh
#   PELORIN_BUILD_DIR=build-x bench/peers.sh   build folder (default build-bench)
set -euo pipefail

runs=${PELORIN_BENCH_RUNS:-10}
paths=${PELORIN_BENCH_PATHS:-5 15 30}
source "$(dirname "$0")/setup.sh" peers.sh pelorin bench_alternate

export BENCH_PELORIN="$root/$build/window/pelorin"
export BENCH_ALTERNATE="$root/$build/bench/bench_alternate"
export BENCH_RUNS=$runs
work=$(mktemp -d /tmp/pelorin-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "# Pelorin against peer tools"
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, kernel $(uname -r), $runs runs each."
echo "$(traceroute --version 2>&1 | head -1); $(tracepath -V 2>&1 | head -1); $(mtr -v 2>&1 | head -1)"
echo

tests/lab/lab.sh sweep
for n in $paths; do
    mkdir -p "$work/$n"
    tests/lab/lab.sh run --routers "$n" -- "$root/bench/peers_inner.sh" "$work/$n"
done

# The slope: what one more hop costs, from the two ends of the paths measured.
first=$(echo "$paths" | awk '{print $1}')
last=$(echo "$paths" | awk '{print $NF}')
if [[ "$first" != "$last" ]]; then
    echo "## Cost per hop (slope between $first and $last routers, names on)"
    echo
    echo "| command | ms per hop |"
    echo "|---|---:|"
    # Start-up drifts with the machine's load between paths: the second pair of rows takes
    # each program's own start-up, measured in the same rounds, off its whole run first.
    awk -F'\t' -v a="$first" -v b="$last" '
        FILENAME ~ "/" a "/" { m[$1, "a"] = $2; order[++k] = $1 }
        FILENAME ~ "/" b "/" { m[$1, "b"] = $2 }
        function slope(l) { return (m[l, "b"] - m[l, "a"]) / (b - a) }
        END {
            for (i = 1; i <= k; i++) {
                l = order[i]
                if (((l, "b") in m) && l !~ /--version/ && !seen[l]++)
                    printf "| `%s` | %.3f |\n", l, slope(l)
            }
            p = "pelorin --report"; pv = "pelorin --version"
            t = "traceroute -I -q 1 -N 1"; tv = "traceroute --version"
            if (((pv, "b") in m) && ((tv, "b") in m)) {
                printf "| `%s` less its start-up | %.3f |\n", p, slope(p) - slope(pv)
                printf "| `%s` less its start-up | %.3f |\n", t, slope(t) - slope(tv)
            }
        }' "$work/$first/names.sum" "$work/$last/names.sum"
    echo
fi

echo "## One silent router in the middle (15 routers, router 8 silent; one run each)"
echo
tests/lab/lab.sh run --routers 15 --silent 8 -- "$root/bench/silent_inner.sh" "$work/silent"
