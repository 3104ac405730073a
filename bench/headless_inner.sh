#!/usr/bin/env bash
# Runs inside the lab's client namespace (see headless.sh).
#   headless_inner.sh WORKDIR
set -euo pipefail
work=$1
target=$PELORIN_LAB_TARGET_NAME
p=$BENCH_PELORIN
b=$BENCH_BASELINE
t=30

libraries() { ldd "$1" | grep -c '=>'; }
echo "Libraries the executable maps (ldd): pelorin $(libraries "$p"), traceroute" \
    "$(libraries "$(command -v traceroute)")${b:+, baseline $(libraries "$b")}."
echo

echo "## Start-up: --version"
echo
baseline=()
[[ -z "$b" ]] || baseline=(::: "baseline --version" "$b" --version)
mkdir -p "$work/version"
"$BENCH_ALTERNATE" "$BENCH_RUNS" "$t" "$work/version" "$work/version.sum" -- \
    "pelorin --version" "$p" --version ::: \
    "traceroute --version" traceroute --version ::: \
    "/bin/true" /bin/true "${baseline[@]}"
echo

echo "## A whole trace: one router, target $target ($PELORIN_LAB_TARGET), names from the hosts file"
echo
baseline=()
[[ -z "$b" ]] || baseline=(::: "baseline --report" "$b" --report "$target")
mkdir -p "$work/report"
"$BENCH_ALTERNATE" "$BENCH_RUNS" "$t" "$work/report" "$work/report.sum" -- \
    "pelorin --report" "$p" --report "$target" ::: \
    "pelorin --report --format=json" "$p" --report --format=json "$target" ::: \
    "traceroute -I -q 1 -N 1" traceroute -I -q 1 -N 1 "$target" ::: \
    "tracepath" tracepath "$target" "${baseline[@]}"
echo

echo "## Peak memory of the same trace (/usr/bin/time -v, maximum resident set)"
echo
# median_rss RUNS CMD...: the median of the maximum resident set sizes, in kB.
median_rss() {
    local n=$1 r
    shift
    for ((r = 0; r < n; r++)); do
        /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
    done | sort -n | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'
}
rss_runs=$(((BENCH_RUNS + 1) / 2))
declare -A rss
rows=("pelorin --report" "traceroute -I -q 1 -N 1" "tracepath")
rss["pelorin --report"]=$(median_rss "$rss_runs" "$p" --report "$target")
rss["traceroute -I -q 1 -N 1"]=$(median_rss "$rss_runs" traceroute -I -q 1 -N 1 "$target")
rss["tracepath"]=$(median_rss "$rss_runs" tracepath "$target")
if [[ -n "$b" ]]; then
    rows+=("baseline --report")
    rss["baseline --report"]=$(median_rss "$rss_runs" "$b" --report "$target")
fi
echo "| command | median peak RSS ($rss_runs runs) | pelorin / command |"
echo "|---|---:|---:|"
for row in "${rows[@]}"; do
    awk -v l="$row" -v k="${rss[$row]}" -v p="${rss["pelorin --report"]}" \
        'BEGIN {printf "| `%s` | %.2f MiB | %.2f |\n", l, k / 1024, p / k}'
done
echo
