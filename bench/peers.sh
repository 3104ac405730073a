#!/usr/bin/env bash
# Whole traces against peer tools. Needs root (the lab). Prints Markdown.
#
# Cases (PELORIN_BENCH_CASES, all by default, in this order):
#   paths           lab paths of 5, 15 and 30 routers (PELORIN_BENCH_PATHS), against
#                   traceroute, tracepath and mtr, names on and off, and the cost per hop
#   silent-router   one run of each tool with router 8 of 15 silent, and what each printed
#   hop-delay       15 routers, each hop 20 ms farther
#   dns-delay       15 routers, every name server answer 200 ms late
#   silent-routers  15 routers, routers 4, 8 and 12 silent (PELORIN_BENCH_SLOW_RUNS runs)
#   silent-target   5 routers, then a target that ignores echo (one run: a peer takes minutes)
#   dns-silent      5 routers, the name server never answers for routers 2 and 4
#   round-robin     4 routers, the target's name served as two addresses in turn
#   hop-delay6, dns-delay6, silent-routers6, silent-target6   the same paths over IPv6 (the
#                   target by its IPv6 address), beside traceroute -6 -I -q 1 (with and
#                   without -N 1) and tracepath -6
#   absent-neighbour  a target on the client's own link that is switched off (no ARP answer)
#   absent-behind   4 routers, a switched-off host behind router 2, the kernel's ICMP rate limit
#   absent-behind-unlimited   the same, routers without a rate limit
#   routing-loop    a routing loop between routers 2 and 3, the kernel's ICMP rate limit
#   stopped         5 routers 20 ms apart, each command stopped for 3 s 50 ms after its start
#   dns-truncated   12 routers, reverse names answered truncated while TCP 53 is dropped (one run)
#   slope           loopback speed, 5 against 45 routers: what one more hop costs
#   late-*          the paths where answers come late, each beside its physical limit, with
#                   traceroute -I -q 1 and traceroute -I -q 1 -N 1 (-w 2.5 -m 50), all as
#                   nobody (setpriv): the peers as root are another program. A switched-off
#                   host on the client's link and behind router 1, 2, 4, 6, 8 and 10
#                   (late-absentK, with the routers' ICMP rate limit late-absentK-limited, over
#                   IPv6 -v6), behind a silent router 2 on router 4's link and behind a silent
#                   router 3 on router 7's (late-silent-absent*), loops of two and three routers
#                   (late-loop2*, late-loop3*), a router whose errors leave 3 s late before a
#                   silent target (late-slow-router*), a target whose replies leave 2.6-3.0 s
#                   late (late-slow-target*), a silent first router (late-silent-first*), 15
#                   routers 20 ms apart (late-hop15*), 50 routers 5 ms apart (late-hop50*), 5
#                   routers then a silent target (late-silent-target*), a name server that loses
#                   each name's first query (late-dns-drop*), a dead first name server
#                   (late-dns-dead*); each with its goal, met or not; a table of their own at
#                   the end. PELORIN_BENCH_JOBS=N (default 4) runs N of the paths whose figures
#                   are seconds of waiting at once, each in its lab; the others, whose figures
#                   are milliseconds, run alone after them
# The hard paths time pelorin --report beside traceroute -I -q 1, traceroute -I -q 1 -N 1 and
# tracepath, and end with a summary table. The timing paths (absent-* to dns-truncated) time it
# beside traceroute -I -q 1 and traceroute -I -q 1 -N 1, both -w 2.5 -m 50 as pelorin, show what
# each printed, and end with a table of their own.
#
#   bench/peers.sh                   everything (about 25 minutes: mtr, and the silent paths)
#   PELORIN_BENCH_RUNS=20 bench/peers.sh               runs per command (default 10)
#   PELORIN_BENCH_CASES="hop-delay dns-delay" bench/peers.sh
#   PELORIN_BENCH_PATHS="5 30" bench/peers.sh
#   PELORIN_BENCH_PROGRAM=/path/to/pelorin bench/peers.sh   another build's program
#   PELORIN_BUILD_DIR=build-x bench/peers.sh   build folder (default build-bench)
set -euo pipefail

runs=${PELORIN_BENCH_RUNS:-10}
slow_runs=${PELORIN_BENCH_SLOW_RUNS:-3}
paths=${PELORIN_BENCH_PATHS:-5 15 30}
# The paths where answers come late:
# NAME|TITLE|RUNS|TIMEOUT_S|GAP_MS|TARGET_KIND|LIMIT|GOAL|REF_RUNS|ALONE|LAB OPTIONS
# (late_inner.sh says what LIMIT and GOAL mean). The gap lets rate-limited routers have their
# allowance back before each run.
late=()
for k in 0 1 2 4 6 8 10; do
    where="behind router $k"
    ((k == 0)) && where="on the client's own link"
    late+=("late-absent$k|a switched-off host $where, no rate limit|$slow_runs|60|0|absent|echo|absent|$slow_runs|0|--routers $((k + 2)) --absent $k")
    ((k > 0)) && late+=("late-absent$k-limited|a switched-off host $where, the routers' default ICMP rate limit|$slow_runs|60|7000|absent|echo|absent|$slow_runs|0|--routers $((k + 2)) --absent $k --kernel-ratelimit")
done
for k in 0 1 2 6 10; do
    where="behind router $k"
    ((k == 0)) && where="on the client's own link"
    late+=("late-absent$k-limited-v6|IPv6: a switched-off host $where, the routers' default ICMP rate limit|$slow_runs|60|7000|absent6|echo|absent|$slow_runs|0|--routers $((k + 2)) --absent $k --kernel-ratelimit")
done
for k in 2 6; do
    late+=("late-absent$k-v6|IPv6: a switched-off host behind router $k, no rate limit|$slow_runs|60|0|absent6|echo|absent|$slow_runs|0|--routers $((k + 2)) --absent $k")
done
late+=(
    "late-silent-absent|behind a silent router 2, the host on router 4's link|$slow_runs|60|0|absent|echo|absent|$slow_runs|0|--routers 5 --silent 2 --absent 4"
    "late-silent-absent-limited|behind a silent router 2, the host on router 4's link, rate limit|$slow_runs|60|7000|absent|echo|absent|$slow_runs|0|--routers 5 --silent 2 --absent 4 --kernel-ratelimit"
    "late-silent-absent-limited-v6|IPv6: behind a silent router 2, the host on router 4's link, rate limit|$slow_runs|60|7000|absent6|echo|absent|$slow_runs|0|--routers 5 --silent 2 --absent 4 --kernel-ratelimit"
    "late-silent-absent-deep|behind a silent router 3, the host on router 7's link, rate limit|$slow_runs|60|7000|absent|echo|absent|$slow_runs|0|--routers 8 --silent 3 --absent 7 --kernel-ratelimit"
    "late-loop2|a routing loop between two routers, default rate limit|$slow_runs|120|7000|loop|none|loop|$slow_runs|0|--routers 4 --loop 2 --kernel-ratelimit"
    "late-loop2-v6|IPv6: a routing loop between two routers, default rate limit|$slow_runs|120|7000|loop6|none|loop|$slow_runs|0|--routers 4 --loop 2 --kernel-ratelimit"
    "late-loop2-unlimited|a routing loop between two routers, no rate limit|$slow_runs|120|0|loop|none|loop|$slow_runs|0|--routers 4 --loop 2"
    "late-loop2-deep|a routing loop between routers 6 and 7, default rate limit|$slow_runs|120|7000|loop|none|loop|$slow_runs|0|--routers 8 --loop 6 --kernel-ratelimit"
    "late-loop3|a routing loop between three routers, default rate limit|$slow_runs|120|7000|loop|none|loop|$slow_runs|0|--routers 5 --loop3 2 --kernel-ratelimit"
    "late-loop3-v6|IPv6: a routing loop between three routers, default rate limit|$slow_runs|120|7000|loop6|none|loop|$slow_runs|0|--routers 5 --loop3 2 --kernel-ratelimit"
    "late-slow-router|router 3's ICMP errors leave 3 s late, then a silent target|$slow_runs|240|0|addr|wait|peer:1.2|1|0|--routers 5 --slow-errors 3 3000 --target-silent"
    "late-slow-router-v6|IPv6: router 3's ICMP errors leave 3 s late, then a silent target|$slow_runs|240|0|addr6|wait|peer:1.2|1|0|--routers 5 --slow-errors 3 3000 --target-silent"
    "late-slow-router2|router 2's ICMP errors leave 2.8 s late, then a silent target|$slow_runs|240|0|addr|wait|peer:1.2|1|0|--routers 6 --slow-errors 2 2800 --target-silent"
    "late-slow-target|a target whose echo replies leave 2.6-3.0 s late|$slow_runs|240|0|addr|echo|late-target:5500|1|0|--routers 3 --slow-target 2600 3000"
    "late-slow-target-v6|IPv6: a target whose echo replies leave 2.6-3.0 s late|$slow_runs|240|0|addr6|echo|late-target:5500|1|0|--routers 3 --slow-target 2600 3000"
    "late-slow-target-deep|8 routers, then a target whose echo replies leave 2.6-3.0 s late|$slow_runs|240|0|addr|echo|late-target:5500|1|0|--routers 8 --slow-target 2600 3000"
    "late-silent-target|5 routers, then a silent target, 50 lines|$slow_runs|240|0|addr|wait|limit:1.4|1|0|--routers 5 --target-silent"
    "late-silent-target-v6|IPv6: 5 routers, then a silent target, 50 lines|$slow_runs|240|0|addr6|wait|limit:1.4|1|0|--routers 5 --target-silent"
    "late-dns-drop|5 routers, the name server loses each name's first query (timeout:1 attempts:3)|$slow_runs|60|0|addr|name|names:300|$slow_runs|0|--routers 5 --dns-drop-first"
    "late-dns-drop-v6|IPv6: 5 routers, the name server loses each name's first query (timeout:1 attempts:3)|$slow_runs|60|0|addr6|name|names:300|$slow_runs|0|--routers 5 --dns-drop-first"
    "late-dns-dead|5 routers, first name server dead, the second answering (timeout:2 attempts:1)|$slow_runs|60|0|addr|name|names:300|$slow_runs|0|--routers 5 --dns-dead-first"
    "late-dns-dead-v6|IPv6: 5 routers, first name server dead, the second answering (timeout:2 attempts:1)|$slow_runs|60|0|addr6|name|names:300|$slow_runs|0|--routers 5 --dns-dead-first"
    "late-silent-first|a silent first router, 15 routers 20 ms apart|$slow_runs|60|0|addr|wait|limit:1.1|$slow_runs|1|--routers 15 --silent 1 --hop-delay 20"
    "late-silent-first-v6|IPv6: a silent first router, 15 routers 20 ms apart|$slow_runs|60|0|addr6|wait|limit:1.1|$slow_runs|1|--routers 15 --silent 1 --hop-delay 20"
    "late-hop15|15 routers 20 ms apart|$runs|60|0|addr|echo|limit:1.1|$runs|1|--routers 15 --hop-delay 20"
    "late-hop15-v6|IPv6: 15 routers 20 ms apart|$runs|60|0|addr6|echo|limit:1.1|$runs|1|--routers 15 --hop-delay 20"
    "late-hop50|50 routers 5 ms apart (the target is hop 51: every tool stops at hop 50)|$runs|60|0|addr|echo|limit:1.3|$runs|1|--routers 50 --hop-delay 5"
    "late-hop50-v6|IPv6: 50 routers 5 ms apart (the target is hop 51)|$runs|60|0|addr6|echo|limit:1.3|$runs|1|--routers 50 --hop-delay 5"
)
late_cases=$(for path_row in "${late[@]}"; do printf '%s ' "${path_row%%|*}"; done)
cases=${PELORIN_BENCH_CASES:-paths silent-router hop-delay dns-delay silent-routers silent-target dns-silent round-robin hop-delay6 dns-delay6 silent-routers6 silent-target6 absent-neighbour absent-behind absent-behind-unlimited routing-loop stopped dns-truncated slope $late_cases}
[[ "$cases" == late ]] && cases=$late_cases
source "$(dirname "$0")/setup.sh" peers.sh pelorin bench_alternate bench_echo_time lab_delay lab_dns lab_icmp lab_pause

export BENCH_PELORIN=${PELORIN_BENCH_PROGRAM:-$root/$build/app/pelorin}
export BENCH_ALTERNATE="$root/$build/bench/bench_alternate"
export BENCH_ECHO_TIME="$root/$build/bench/bench_echo_time"
export BENCH_RUNS=$runs
work=$(mktemp -d /tmp/pelorin-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
wanted() { [[ " $cases " == *" $1 "* ]]; }

echo "# Pelorin against peer tools"
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, kernel $(uname -r), $runs runs each unless said."
echo "$("$BENCH_PELORIN" --version 2>&1 | head -1) ($BENCH_PELORIN); $(traceroute --version 2>&1 | head -1);" \
    "$(tracepath -V 2>&1 | head -1); $(mtr -v 2>&1 | head -1)"
echo

# slope_rows SUM_A SUM_B A B: ms per hop between paths of A and B routers for each command of
# both summaries, then for pelorin and traceroute less their start-up (the --version rows).
slope_rows() {
    awk -F'\t' -v fa="$1" -v a="$3" -v b="$4" '
        FILENAME == fa { m[$1, "a"] = $2; order[++k] = $1; next }
        { m[$1, "b"] = $2 }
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
                ps = slope(p) - slope(pv); ts = slope(t) - slope(tv)
                printf "| `%s` less its start-up | %.3f |\n", p, ps
                printf "| `%s` less its start-up | %.3f |\n", t, ts
                if (ts > 0)
                    printf "| pelorin / traceroute, less start-up | %.2f x |\n", ps / ts
                # traceroute stops at 30 hops unless told otherwise; pelorin goes to 50.
                t50 = t " -m 50"
                if ((t50, "b") in m) {
                    ts50 = slope(t50) - slope(tv)
                    printf "| `%s` less its start-up | %.3f |\n", t50, ts50
                    if (ts50 > 0)
                        printf "| pelorin / traceroute -m 50, less start-up | %.2f x |\n", ps / ts50
                }
            }
        }' "$1" "$2"
}

tests/lab/lab.sh sweep
if wanted paths; then
    for n in $paths; do
        mkdir -p "$work/$n"
        tests/lab/lab.sh run --routers "$n" -- "$root/bench/peers_inner.sh" "$work/$n"
    done
    # The slope: what one more hop costs, from the two ends of the paths measured.
    # Start-up drifts with the machine's load between paths: the rows "less its start-up" take
    # each program's own start-up, measured in the same rounds, off its whole run first.
    first=$(echo "$paths" | awk '{print $1}')
    last=$(echo "$paths" | awk '{print $NF}')
    if [[ "$first" != "$last" ]]; then
        echo "## Cost per hop (slope between $first and $last routers, names on)"
        echo
        echo "| command | ms per hop |"
        echo "|---|---:|"
        slope_rows "$work/$first/names.sum" "$work/$last/names.sum" "$first" "$last"
        echo
    fi
fi

if wanted silent-router; then
    echo "## One silent router in the middle (15 routers, router 8 silent; one run each)"
    echo
    tests/lab/lab.sh run --routers 15 --silent 8 -- "$root/bench/silent_inner.sh" "$work/silent"
fi

# The hard paths: NAME|TITLE|RUNS|TIMEOUT_S|SHOW|TARGET_KIND|LAB OPTIONS
hard=(
    "hop-delay|15 routers, each hop 20 ms farther (last hop about 330 ms away)|$runs|60|0|name|--routers 15 --hop-delay 20"
    "dns-delay|15 routers, every DNS answer 200 ms late|$runs|60|0|name|--routers 15 --dns-delay 200"
    "silent-routers|15 routers, routers 4, 8 and 12 send no time-exceeded|$slow_runs|60|1|name|--routers 15 --silent 4 --silent 8 --silent 12"
    "silent-target|5 routers, then a target that ignores echo|1|240|0|silent|--routers 5 --target-silent"
    "dns-silent|5 routers, the name server never answers for routers 2 and 4|$runs|60|0|name|--routers 5 --dns-silent 2 --dns-silent 4"
    "round-robin|4 routers, the target's name has two addresses, served in turn (round-robin DNS)|$runs|150|1|rr|--routers 4 --dns --round-robin"
    "hop-delay6|IPv6: 15 routers, each hop 20 ms farther (peers with -6)|$runs|60|0|name6|--routers 15 --hop-delay 20"
    "dns-delay6|IPv6: 15 routers, every DNS answer 200 ms late (peers with -6)|$runs|60|0|name6|--routers 15 --dns-delay 200"
    "silent-routers6|IPv6: 15 routers, routers 4, 8 and 12 send no time-exceeded (peers with -6)|$slow_runs|60|1|name6|--routers 15 --silent 4 --silent 8 --silent 12"
    "silent-target6|IPv6: 5 routers, then a target that ignores echo (peers with -6)|1|240|0|silent6|--routers 5 --target-silent"
)
done_hard=()
for hard_case in "${hard[@]}"; do
    IFS='|' read -r name title n timeout show kind options <<<"$hard_case"
    wanted "$name" || continue
    echo "## $title"
    echo
    echo "\`lab.sh run $options\`, $n run$( ((n > 1)) && echo s) each$( [[ $name == silent-target* ]] && echo " (one: traceroute -N 1 alone takes about two minutes here)")."
    echo
    mkdir -p "$work/hard/$name"
    # shellcheck disable=SC2086
    tests/lab/lab.sh run $options -- "$root/bench/cases_inner.sh" "$work/hard/$name" "$n" \
        "$timeout" "$show" "$kind"
    printf '%s\n' "$title" >"$work/hard/$name/title"
    echo "$n" >"$work/hard/$name/runs"
    done_hard+=("$name")
done

# The timing paths: NAME|TITLE|RUNS|TIMEOUT_S|GAP_MS|TARGET_KIND|PAUSE|LAB OPTIONS. The gap lets
# rate-limited routers have their allowance back before each run.
timing=(
    "absent-neighbour|W1: a target on the client's own link, switched off (ARP never answers)|$slow_runs|60|0|absent|0|--routers 2 --absent 0"
    "absent-behind|W2: a switched-off host behind router 2, routers with the kernel's ICMP rate limit|$slow_runs|60|7000|absent|0|--routers 4 --absent 2 --kernel-ratelimit"
    "absent-behind-unlimited|W2 with the routers' rate limit off|$slow_runs|60|0|absent|0|--routers 4 --absent 2"
    "routing-loop|W3: a routing loop between routers 2 and 3, the kernel's ICMP rate limit|$slow_runs|120|7000|loop|0|--routers 4 --loop 2 --kernel-ratelimit"
    "stopped|5 routers 20 ms apart, the process stopped for 3 s 50 ms after its start|$slow_runs|60|0|name|1|--routers 5 --hop-delay 20"
    "dns-truncated|12 routers, reverse names truncated and TCP 53 dropped (timeout:2 attempts:1)|1|60|0|name|0|--routers 12 --dns-truncated"
)
# run_case GROUP INNER HEADING NAME TITLE RUNS TIMEOUT_S GAP_MS KIND LAST "LAB OPTIONS" NOTE: one
# case of the timing or late group, in a lab of its own; INNER gets WORKDIR RUNS TIMEOUT_S KIND
# LAST.
run_case() {
    local group=$1 inner=$2 heading=$3 name=$4 title=$5 n=$6 timeout=$7 gap=$8 kind=$9 last=${10}
    local options=${11} note=${12}
    echo "## $heading$title"
    echo
    echo "\`lab.sh run $options\`, $n run$( ((n > 1)) && echo s) each$( ((gap > 0)) && echo ", $((gap / 1000)) s apart")$note."
    echo
    mkdir -p "$work/$group/$name"
    # shellcheck disable=SC2086
    BENCH_GAP_MS=$gap tests/lab/lab.sh run $options -- "$root/bench/$inner" \
        "$work/$group/$name" "$n" "$timeout" "$kind" "$last"
    printf '%s\n' "$title" >"$work/$group/$name/title"
    echo "$n" >"$work/$group/$name/runs"
}

done_timing=()
for timing_case in "${timing[@]}"; do
    IFS='|' read -r name title n timeout gap kind pause options <<<"$timing_case"
    wanted "$name" || continue
    run_case timing timing_inner.sh "" "$name" "$title" "$n" "$timeout" "$gap" "$kind" "$pause" \
        "$options" ""
    done_timing+=("$name")
done

late_jobs=${PELORIN_BENCH_JOBS:-4}
done_late=()
pending=()
# late_case ROW: one late path in the background, its report in its folder; ALONE paths wait
# until every other has ended.
late_case() {
    local name title n timeout gap kind limit goal ref_runs alone options
    IFS='|' read -r name title n timeout gap kind limit goal ref_runs alone options <<<"$1"
    mkdir -p "$work/late/$name"
    BENCH_GOAL=$goal BENCH_REF_RUNS=$ref_runs run_case late late_inner.sh "Late answers: " \
        "$name" "$title" "$n" "$timeout" "$gap" "$kind" "$limit" "$options" \
        ", as nobody$( ((ref_runs < n)) && echo ", the reference $ref_runs")" \
        >"$work/late/$name.md" 2>&1
}
# The paths whose reference takes minutes start first.
queue=()
for path_row in "${late[@]}"; do
    name=${path_row%%|*}
    wanted "$name" || continue
    done_late+=("$name")
    IFS='|' read -r _ _ n _ _ _ _ _ ref_runs alone _ <<<"$path_row"
    if ((alone)); then
        pending+=("$path_row")
    elif ((ref_runs < n)); then
        queue=("$path_row" "${queue[@]}")
    else
        queue+=("$path_row")
    fi
done
for path_row in "${queue[@]}"; do
    while (($(jobs -rp | wc -l) >= late_jobs)); do
        wait -n || true
    done
    late_case "$path_row" &
done
wait || true
for path_row in "${pending[@]}"; do
    late_case "$path_row" || true
done
for name in "${done_late[@]}"; do
    cat "$work/late/$name.md"
done

if wanted slope; then
    echo "## What one more hop costs at loopback speed (5 against 45 routers, names on)"
    echo
    echo "traceroute's default -m 30 stops it at hop 30 of the 46 on the longer path; the -m 50"
    echo "row traces all 46, as pelorin (up to 50 hops) does."
    echo
    for n in 5 45; do
        mkdir -p "$work/slope/$n"
        echo "$n routers:"
        echo
        tests/lab/lab.sh run --routers "$n" -- bash -c '
            "$BENCH_ALTERNATE" "$BENCH_RUNS" 60 "$1" "$1/slope.sum" -- \
                "pelorin --report" "$BENCH_PELORIN" --report "$PELORIN_LAB_TARGET_NAME" ::: \
                "traceroute -I -q 1 -N 1" traceroute -I -q 1 -N 1 "$PELORIN_LAB_TARGET_NAME" ::: \
                "traceroute -I -q 1 -N 1 -m 50" traceroute -I -q 1 -N 1 -m 50 \
                    "$PELORIN_LAB_TARGET_NAME" ::: \
                "pelorin --version" "$BENCH_PELORIN" --version ::: \
                "traceroute --version" traceroute --version' _ "$work/slope/$n"
        echo
    done
    echo "| command | ms per hop |"
    echo "|---|---:|"
    slope_rows "$work/slope/5/slope.sum" "$work/slope/45/slope.sum" 5 45
    echo
fi

# The summaries' awk: a case.sum line per command (bench_alternate), cell(i) its median.
summary_cells='
    { med[NR] = $2; bad[NR] = $3; ratio[NR] = $4 }
    function cell(i) {
        t = med[i] >= 1000 ? sprintf("%.2f s", med[i] / 1000) : sprintf("%.1f ms", med[i])
        return t (bad[i] ? " (" bad[i] " failed)" : "")
    }'

if ((${#done_hard[@]})); then
    echo "## Summary of the hard paths (medians; ratio: median of pelorin/peer per round)"
    echo
    echo "| path | runs | pelorin --report | traceroute -I -q 1 | traceroute -I -q 1 -N 1 | tracepath | pelorin / traceroute -I -q 1 |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    for name in "${done_hard[@]}"; do
        awk -F'\t' -v title="$(cat "$work/hard/$name/title")" -v n="$(cat "$work/hard/$name/runs")" '
        '"$summary_cells"'
            END { printf "| %s | %d | %s | %s | %s | %s | %.2f |\n", title, n, cell(1), cell(2), cell(3), cell(4), ratio[2] }
        ' "$work/hard/$name/case.sum"
    done
    echo
fi

if ((${#done_late[@]})); then
    echo "## Summary of the paths where answers come late (all as nobody; medians; pelorin / -I -q 1: median of the ratios per round; lines of the last run: answered hops, T without an answer, errors and who sent them)"
    echo
    echo "| path | runs | limit | pelorin --report | traceroute -I -q 1 -N 1 (reference) | traceroute -I -q 1 | pelorin / limit | pelorin / reference | pelorin / -I -q 1 | pelorin's lines | the reference's | -I -q 1's | goal | met |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|---|---|---|"
    for name in "${done_late[@]}"; do
        [[ -s "$work/late/$name/case.sum" ]] || { echo "| $name | failed: see its section |"; continue; }
        awk -F'\t' -v title="$(cat "$work/late/$name/title")" -v n="$(cat "$work/late/$name/runs")" \
            -v limit="$(cat "$work/late/$name/limit")" -v goal="$(cat "$work/late/$name/goal" 2>/dev/null)" '
            FILENAME ~ /lines.sum$/ { lines[++l] = "`" $5 "`" (l == 1 && $8 != "" ? " « " substr($8, 11) " »" : ""); next }
        '"$summary_cells"'
            function time(ms) { return ms >= 1000 ? sprintf("%.2f s", ms / 1000) : sprintf("%.1f ms", ms) }
            END {
                per = limit + 0 > 0 ? sprintf("%.2f", med[1] / limit) : "-"
                split(goal, g, "\t")
                printf "| %s | %d | %s | %s | %s | %s | %s | %.2f | %.2f | %s | %s | %s | %s: %s | %s |\n", title, n,
                    (limit + 0 > 0 ? time(limit) : "-"), cell(1), cell(3), cell(2), per, med[1] / med[3], ratio[2], lines[1], lines[3],
                    lines[2], g[1], g[3], g[2]
            }
        ' "$work/late/$name/case.sum" "$work/late/$name/lines.sum"
    done
    echo
fi

if ((${#done_timing[@]})); then
    echo "## Summary of the timing paths (medians; ratio: median of pelorin/peer per round; lines: hop lines, how many without an answer, the last one, of the last run)"
    echo
    echo "| path | runs | pelorin --report | traceroute -I -q 1 | traceroute -I -q 1 -N 1 | pelorin / traceroute -I -q 1 | pelorin's lines | traceroute -I -q 1's | traceroute -I -q 1 -N 1's |"
    echo "|---|---:|---:|---:|---:|---:|---|---|---|"
    for name in "${done_timing[@]}"; do
        awk -F'\t' -v title="$(cat "$work/timing/$name/title")" -v n="$(cat "$work/timing/$name/runs")" '
            FILENAME ~ /lines.sum$/ { lines[++l] = $2 ", " $3 " silent, `" $4 "`"; next }
        '"$summary_cells"'
            END { printf "| %s | %d | %s | %s | %s | %.2f | %s | %s | %s |\n", title, n, cell(1), cell(2), cell(3), ratio[2], lines[1], lines[2], lines[3] }
        ' "$work/timing/$name/case.sum" "$work/timing/$name/lines.sum"
    done
    echo
fi
