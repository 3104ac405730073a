#!/usr/bin/env bash
# Runs inside a lab built by peers.sh for one path where answers come late: the path's physical
# limit, then pelorin --report against traceroute -I -q 1 and traceroute -I -q 1 -N 1 (both
# -w 2.5 -m 50, as pelorin), all three as the ordinary user the program is for (nobody), what
# each printed, and whether pelorin met the path's goal.
#   late_inner.sh WORKDIR RUNS TIMEOUT_S TARGET_KIND LIMIT
# TARGET_KIND: absent, loop or addr (the lab's target by address); absent6, loop6, addr6 over
# IPv6 (the peers with -6). LIMIT: echo (one echo to the target, or to hop 50, as root), wait
# (one wait, 2.5 s), name (one reverse name of router 1 by the system resolver, as nobody),
# none (a loop: nothing to reach).
# BENCH_REF_RUNS: runs of traceroute -I -q 1 -N 1, the reference, when fewer than RUNS (it takes
# minutes on some paths); then it runs after the other two, which still take turns.
# BENCH_GOAL (written to WORKDIR/goal as "GOAL<TAB>yes|no<TAB>WHY"):
#   absent        the reference's « Err! » (its reporter) at its hop or one earlier, no more
#                 « Timeout » lines than the reference, within the reference's time + 0.5 s
#   loop          the closing line names a loop, no more lines than the reference
#   peer:R        within R x traceroute -I -q 1 (median of the ratios per round), the
#                 reference's lines
#   limit:R       within R x the physical limit, the reference's lines
#   late-target:MS  the trace ends at the target's hop within MS, the closing line says the
#                 target answered after the wait and suggests -w
#   names:MS      every line named, within the limit (one name as getent finds it) + MS
set -euo pipefail
work=$1 runs=$2 timeout=$3 kind=$4 limit=$5
ref_runs=${BENCH_REF_RUNS:-$runs}
goal=${BENCH_GOAL:-}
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
mkdir -p "$work/out" "$work/ref"
# shellcheck source=bench/printed.sh
source "$(dirname "$0")/printed.sh"

case "$limit" in
    echo) ms=$("$BENCH_ECHO_TIME" "$target" 50 10000 || echo 0) ;;
    wait) ms=2500 ;;
    none) ms=0 ;;
    name)
        routers=$PELORIN_LAB_ROUTERS
        ((${#six[@]})) && routers=$PELORIN_LAB_ROUTERS6
        router=$(echo "$routers" | awk '{print $1}')
        start=$(date +%s%N)
        "${nobody[@]}" getent hosts "$router" >/dev/null || true
        ms=$((($(date +%s%N) - start) / 1000000))
        ;;
esac
echo "$ms" >"$work/limit"
if [[ "$ms" != 0 ]]; then
    echo "Physical limit ($limit): $ms ms."
    echo
fi

labels=("pelorin --report" "traceroute -I -q 1" "traceroute -I -q 1 -N 1")
commands=(
    "${labels[0]}" "${nobody[@]}" "$BENCH_PELORIN" --report "$target" :::
    "${labels[1]}" "${nobody[@]}" traceroute "${six[@]}" -I -q 1 -w 2.5 -m 50 "$target"
)
reference=("${labels[2]}" "${nobody[@]}" traceroute "${six[@]}" -I -q 1 -N 1 -w 2.5 -m 50 "$target")
if ((ref_runs < runs)); then
    BENCH_NO_WARMUP=1 "$BENCH_ALTERNATE" "$runs" "$timeout" "$work/out" "$work/case.sum" -- \
        "${commands[@]}"
    echo
    echo "The reference alone, $ref_runs run$( ((ref_runs > 1)) && echo s):"
    echo
    BENCH_NO_WARMUP=1 "$BENCH_ALTERNATE" "$ref_runs" "$timeout" "$work/ref" "$work/case.sum" -- \
        "${reference[@]}"
    cp "$work/ref/0.out" "$work/out/2.out"
else
    BENCH_NO_WARMUP=1 "$BENCH_ALTERNATE" "$runs" "$timeout" "$work/out" "$work/case.sum" -- \
        "${commands[@]}" ::: "${reference[@]}"
fi
echo
printed "$work" "${six[*]:+${six[*]} }-w 2.5 -m 50" "$target" " as nobody"

# The goal, from the medians (case.sum: pelorin, -I -q 1, -N 1) and the lines (lines.sum).
target_hop=$(($(wc -w <<<"$PELORIN_LAB_ROUTERS") + 1))
awk -F'\t' -v goal="$goal" -v limit="$ms" -v target_hop="$target_hop" '
    FILENAME ~ /case.sum$/ { med[++c] = $2; ratio[c] = $4; next }
    { hops[++l] = $2; silent[l] = $3; shape[l] = $5; errhop[l] = $6; reporter[l] = $7; closing[l] = $8; named[l] = $9 }
    function verdict(ok, why) { printf "%s\t%s\t%s\n", goal, ok ? "yes" : "no", why; exit }
    END {
        if (goal == "") exit
        split(goal, g, ":")
        p = med[1]; ref = med[3]; q1 = ratio[2]
        if (g[1] == "absent") {
            if (errhop[1] == "" || reporter[1] != reporter[3])
                verdict(0, "no « Err! » by " reporter[3])
            if (errhop[1] > errhop[3] || errhop[1] < errhop[3] - 1)
                verdict(0, "« Err! » at hop " errhop[1] ", the reference at " errhop[3])
            if (silent[1] > silent[3])
                verdict(0, silent[1] " « Timeout » lines, the reference " silent[3])
            if (p > ref + 500)
                verdict(0, sprintf("%.2f s, the reference + 0.5 s is %.2f s", p / 1000, (ref + 500) / 1000))
            verdict(1, sprintf("« Err! » by %s at hop %d (reference %d), %.2f s against %.2f s", reporter[1], errhop[1], errhop[3], p / 1000, ref / 1000))
        }
        if (g[1] == "loop") {
            if (closing[1] !~ /boucle/)
                verdict(0, "no loop named")
            if (hops[1] > hops[3])
                verdict(0, hops[1] " lines, the reference " hops[3])
            verdict(1, hops[1] " lines, the reference " hops[3])
        }
        if (g[1] == "peer" || g[1] == "limit") {
            r = g[1] == "peer" ? q1 : p / limit
            if (shape[1] != shape[3])
                verdict(0, "lines differ from the reference")
            if (r > g[2] + 0)
                verdict(0, sprintf("%.2f x %s, the goal %s x", r, g[1] == "peer" ? "traceroute -I -q 1" : "the limit", g[2]))
            verdict(1, sprintf("%.2f x %s, the reference'\''s lines", r, g[1] == "peer" ? "traceroute -I -q 1" : "the limit"))
        }
        if (g[1] == "late-target") {
            if (hops[1] != target_hop)
                verdict(0, hops[1] " lines, the target is hop " target_hop)
            if (closing[1] !~ /-w/)
                verdict(0, "the closing line suggests no -w")
            if (p > g[2] + 0)
                verdict(0, sprintf("%.2f s, the goal %.2f s", p / 1000, g[2] / 1000))
            verdict(1, sprintf("ends at hop %d in %.2f s, suggests -w", hops[1], p / 1000))
        }
        if (g[1] == "names") {
            if (named[1] < hops[1])
                verdict(0, named[1] " of " hops[1] " lines named")
            if (p > limit + g[2])
                verdict(0, sprintf("%.2f s, the limit + %.1f s is %.2f s", p / 1000, g[2] / 1000, (limit + g[2]) / 1000))
            verdict(1, sprintf("%d of %d named in %.2f s", named[1], hops[1], p / 1000))
        }
        verdict(0, "unknown goal")
    }' "$work/case.sum" "$work/lines.sum" >"$work/goal"
if [[ -s "$work/goal" ]]; then
    IFS=$'\t' read -r what met why <"$work/goal"
    echo "Goal ($what): $met, $why."
    echo
fi
