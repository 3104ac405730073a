#!/usr/bin/env bash
# Runs in the lab's client namespace (see rounds.sh): pelorin --report -c 10 and mtr -r -c 10
# in turn, as nobody, BENCH_RUNS times each.
set -euo pipefail
title=$1
hop=${BENCH_LOSSY_HOP:-0}
slow=${BENCH_SLOW_HOP:-0}
work=$(mktemp -d /tmp/pelorin-rounds.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
target=$PELORIN_LAB_TARGET_NAME

# "WALL USER SYS" of one command in seconds, the CPU to the microsecond (the children's rusage:
# /usr/bin/time rounds it to 10 ms, more than a round costs); its standard output in $1.
timed() {
    local out=$1
    shift
    python3 -c 'import resource, subprocess, sys, time
before = resource.getrusage(resource.RUSAGE_CHILDREN)  # what the interpreter ran at its start
start = time.monotonic()
with open(sys.argv[1], "wb") as out:
    subprocess.run(sys.argv[2:], stdout=out, stderr=subprocess.DEVNULL)
wall = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f %.6f %.6f" % (wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime))' "$out" "$@"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m}'; }

pw=() pc=() mw=() mc=() ploss=() mloss=() pmark=() pslow=() mslow=()
for ((r = 1; r <= BENCH_RUNS; r++)); do
    read -r wall user sys < <(timed "$work/p.json" "${nobody[@]}" "$BENCH_PELORIN" --report -c 10 --format=json "$target")
    pw+=("$wall"); pc+=("$(awk -v u="$user" -v s="$sys" 'BEGIN {print (u + s) * 1000 / 10}')")
    if ((hop > 0)); then
        ploss+=("$(jq -r --argjson h "$hop" '.statistics[$h - 1] | "\(.loss * 100 | round) % (\(.loss_interval[0] * 100 | round)-\(.loss_interval[1] * 100 | round)), forwarded \(.forwarded_loss * 100 | round) %"' "$work/p.json")")
        pmark+=("$(jq -r --argjson h "$hop" '.statistics[$h - 1].marks | join("+") | if . == "" then "no mark" else . end' "$work/p.json")")
    fi
    if ((slow > 0)); then
        pslow+=("$(jq -r --argjson h "$slow" '.statistics[$h - 1].mean_ms | . * 10 | round / 10' "$work/p.json")")
    fi
    read -r wall user sys < <(timed "$work/m.txt" "${nobody[@]}" mtr -r -c 10 "$target")
    mw+=("$wall"); mc+=("$(awk -v u="$user" -v s="$sys" 'BEGIN {print (u + s) * 1000 / 10}')")
    if ((hop > 0)); then
        mloss+=("$(awk -v h="$hop" '$1 == h".|--" {print $3}' "$work/m.txt")")
    fi
    if ((slow > 0)); then
        mslow+=("$(awk -v h="$slow" '$1 == h".|--" {print $6}' "$work/m.txt")")
    fi
done

echo "## $title ($BENCH_RUNS runs of each, in turn)"
echo
echo "| | pelorin --report -c 10 | mtr -r -c 10 | pelorin / mtr |"
echo "|---|---:|---:|---:|"
pwm=$(median "${pw[@]}") mwm=$(median "${mw[@]}")
pcm=$(median "${pc[@]}") mcm=$(median "${mc[@]}")
echo "| wall time, median (s) | $pwm | $mwm | $(awk -v a="$pwm" -v b="$mwm" 'BEGIN {printf "%.2f", a / b}') |"
echo "| CPU per round (user + system), median (ms) | $pcm | $mcm | $(awk -v a="$pcm" -v b="$mcm" 'BEGIN {if (b > 0) printf "%.2f", a / b; else printf "-"}') |"
echo
# A round's lost probe is waited for up to its deadline: the last rounds' losses show here.
echo "Wall time of each run (s): pelorin ${pw[*]}; mtr ${mw[*]}."
echo
if ((hop > 0)); then
    echo "Hop $hop, configured: 30 % of its own answers dropped, nothing forwarded lost."
    echo
    echo "| run | pelorin: loss (95 % interval), forwarded | pelorin's mark | mtr Loss% |"
    echo "|---:|---|---|---:|"
    for ((r = 0; r < BENCH_RUNS; r++)); do
        echo "| $((r + 1)) | ${ploss[r]} | ${pmark[r]} | ${mloss[r]:-?} |"
    done
    echo
    # Enough rounds for the interval to exclude the wrong reading: 60 rounds 0.1 s apart.
    "${nobody[@]}" "$BENCH_PELORIN" --report -c 60 -i 0,1 --format=json "$target" >"$work/p60.json" || true
    echo "The same hop over 60 rounds 0.1 s apart (pelorin --report -c 60 -i 0,1): $(jq -r --argjson h "$hop" '.statistics[$h - 1] | "\(.loss * 100 | round) % (\(.loss_interval[0] * 100 | round)-\(.loss_interval[1] * 100 | round)), forwarded \(.forwarded_loss * 100 | round) % (\(.forwarded_loss_interval[0] * 100 | round)-\(.forwarded_loss_interval[1] * 100 | round)), marks: \(.marks | join("+"))"' "$work/p60.json")."
    echo
fi
if ((slow > 0)); then
    echo "Hop $slow, configured: its answers 80 ms late. Mean round trip there, median of the runs: pelorin $(median "${pslow[@]}") ms, mtr $(median "${mslow[@]}") ms."
    echo
fi
echo "Last runs' outputs:"
echo
echo '```'
"$BENCH_PELORIN" --report -c 10 -i 0,1 "$target" | tr -d '\r' | sed -n '8,$p'
echo
cat "$work/m.txt"
echo '```'
echo
