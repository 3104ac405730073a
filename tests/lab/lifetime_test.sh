#!/usr/bin/env bash
# The lab's tools end with the lab: at teardown after a normal run, and by their parent-death
# signal when the lab itself is killed with SIGKILL (no trap runs then).
#   lifetime_test.sh LAB_SH     (PELORIN_LAB_BIN set, as for every lab test)
set -euo pipefail
lab=$1
work=$(mktemp -d /tmp/pelorin-lifetime.XXXXXX)
trap 'rm -rf "$work"' EXIT
features=(--routers 2 --dns --hop-delay 10 --flood 1 100 --source-quench 2)

# The lab's tools are the lab process's children other than COMMAND: here 4 (lab_dns,
# lab_delay, and lab_icmp for router 1 and for router 2).
tools_of() { pgrep -P "$1" -d ' ' '^lab_(dns|delay|icmp)$' || true; }
gone_within_3s() {
    local pid i
    for ((i = 0; i < 60; i++)); do
        local alive=0
        for pid in $1; do
            kill -0 "$pid" 2>/dev/null && alive=1
        done
        ((alive)) || return 0
        sleep 0.05
    done
    echo "still running after 3 s: $(ps -o pid=,args= -p "${1// /,}" 2>/dev/null)" >&2
    return 1
}

# A normal run: COMMAND lists the tools (its parent is the lab), which must be gone after.
status=0
"$lab" run "${features[@]}" -- bash -c "pgrep -P \$PPID -d ' ' '^lab_(dns|delay|icmp)\$' >$work/pids" || status=$?
((status != 77)) || exit 77
((status == 0)) || { echo "the lab failed ($status)" >&2; exit 1; }
pids=$(cat "$work/pids")
[[ $(wc -w <<<"$pids") == 4 ]] || { echo "expected 4 tools, saw '$pids'" >&2; exit 1; }
gone_within_3s "$pids"

# A killed lab: no teardown runs, and yet the tools go.
"$lab" run "${features[@]}" -- sleep 30 &
labpid=$!
pids=""
for ((i = 0; i < 200; i++)); do
    pids=$(tools_of "$labpid")
    [[ $(wc -w <<<"$pids") == 4 ]] && break
    sleep 0.05
done
[[ $(wc -w <<<"$pids") == 4 ]] || { echo "the killed lab's tools never came up: '$pids'" >&2; kill "$labpid"; exit 1; }
command=$(pgrep -P "$labpid" -x sleep || true)
kill -KILL "$labpid"
wait "$labpid" 2>/dev/null || true
[[ -n "$command" ]] && kill "$command" 2>/dev/null
gone_within_3s "$pids"
"$lab" sweep
echo "the tools ended with the lab, both ways"
