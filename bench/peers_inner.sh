#!/usr/bin/env bash
# Runs inside the lab's client namespace (see peers.sh): times pelorin against each peer on
# the lab's target, by name, then the peers without names for reference.
#   peers_inner.sh WORKDIR
set -euo pipefail
work=$1
n=$(wc -w <<<"$PELORIN_LAB_ROUTERS")
target=$PELORIN_LAB_TARGET_NAME
p=$BENCH_PELORIN
t=60

echo "## $n routers, target $target ($PELORIN_LAB_TARGET)"
echo
echo "Names on (names from the lab's hosts file):"
echo
mkdir -p "$work/names"
"$BENCH_ALTERNATE" "$BENCH_RUNS" "$t" "$work/names" "$work/names.sum" -- \
    "pelorin --report" "$p" --report "$target" ::: \
    "traceroute -I -q 1 -N 1" traceroute -I -q 1 -N 1 "$target" ::: \
    "traceroute -I" traceroute -I "$target" ::: \
    "tracepath" tracepath "$target" ::: \
    "mtr -r -c 1" mtr -r -c 1 "$target" ::: \
    "pelorin --version" "$p" --version ::: \
    "traceroute --version" traceroute --version
echo
echo "(The two \`--version\` rows are each program's start-up alone, taken in the same rounds.)"
echo
echo "Peers with names off (\`-n\`), for reference; pelorin always looks names up:"
echo
mkdir -p "$work/numeric"
"$BENCH_ALTERNATE" "$BENCH_RUNS" "$t" "$work/numeric" "$work/numeric.sum" -- \
    "pelorin --report" "$p" --report "$target" ::: \
    "traceroute -n -I -q 1 -N 1" traceroute -n -I -q 1 -N 1 "$target" ::: \
    "traceroute -n -I" traceroute -n -I "$target" ::: \
    "tracepath -n" tracepath -n "$target" ::: \
    "mtr -n -r -c 1" mtr -n -r -c 1 "$target"
echo

# Start-up on its own, once per run of the script (on the first path).
if [[ ! -e "$work/../startup.done" ]]; then
    touch "$work/../startup.done"
    echo "## Start-up on its own"
    echo
    mkdir -p "$work/startup"
    "$BENCH_ALTERNATE" "$BENCH_RUNS" "$t" "$work/startup" "$work/startup.sum" -- \
        "pelorin --version" "$p" --version ::: \
        "traceroute --version" traceroute --version ::: \
        "/bin/true" /bin/true
    echo
fi

# Show what pelorin printed, so a failed or short trace cannot pass for a fast one.
lines=$(wc -l <"$work/names/0.out")
if ! grep -q "$PELORIN_LAB_TARGET" "$work/names/0.out"; then
    echo "**pelorin's last report on this path does not reach the target** ($lines lines):"
    echo
    echo '```'
    head -c 4000 "$work/names/0.out"
    echo '```'
    echo
fi
