#!/usr/bin/env bash
# The lab's tools end with the lab: at teardown after a normal run, and by their parent-death
# signal when the lab itself is killed with SIGKILL (no trap runs then).
#   lifetime_tests.sh LAB_SH     (PELORIN_LAB_BIN set, as for every lab test)
set -euo pipefail
lab=$1
work=$(mktemp -d /tmp/pelorin-lifetime.XXXXXX)
trap 'rm -rf "$work"' EXIT
features=(--routers 2 --dns --hop-delay 10 --flood 1 100 --source-quench 2)

# The lab's tools are the lab process's children other than COMMAND: here 4 (lab_dns,
# lab_delay, and lab_icmp for router 1 and for router 2).
tools_of() {
    local pid
    for pid in $(pgrep -P "$1" || true); do
        case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
            lab_dns | lab_delay | lab_icmp) printf '%s ' "$pid" ;;
        esac
    done
}
# Waits up to 10 s for the 4 tools of lab process $1; prints their pids.
four_tools_of() {
    local i pids=""
    for ((i = 0; i < 200; i++)); do
        pids=$(tools_of "$1")
        [[ $(wc -w <<<"$pids") == 4 ]] && break
        sleep 0.05
    done
    printf '%s' "$pids"
}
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
export -f tools_of four_tools_of
"$lab" run "${features[@]}" -- bash -c "four_tools_of \$PPID >$work/pids" || status=$?
((status != 77)) || exit 77
((status == 0)) || { echo "the lab failed ($status)" >&2; exit 1; }
pids=$(cat "$work/pids")
[[ $(wc -w <<<"$pids") == 4 ]] || { echo "expected 4 tools, saw '$pids'" >&2; exit 1; }
gone_within_3s "$pids"

# A killed lab: no teardown runs, and yet the tools go. COMMAND leaves its pid, so that it can
# be ended too and hold no output open.
"$lab" run "${features[@]}" -- bash -c "echo \$\$ >$work/command; exec sleep 30" &
labpid=$!
pids=$(four_tools_of "$labpid")
command=""
for ((i = 0; i < 200; i++)); do
    command=$(cat "$work/command" 2>/dev/null || true)
    [[ -n "$command" ]] && break
    sleep 0.05
done
end_command() { [[ -n "$command" ]] && kill "$command" 2>/dev/null; return 0; }
if [[ $(wc -w <<<"$pids") != 4 ]]; then
    echo "the killed lab's tools never came up: '$pids'" >&2
    kill "$labpid"
    end_command
    exit 1
fi
kill -KILL "$labpid"
wait "$labpid" 2>/dev/null || true
end_command
gone_within_3s "$pids"
"$lab" sweep
echo "the tools ended with the lab, both ways"
