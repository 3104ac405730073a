#!/usr/bin/env bash
# Ends the real program in the middle of a trace, as a user would, and checks that it ends at
# once, with status 0 and nothing printed.
#   quit_during_trace.sh PELORIN X_CLOSE_WINDOW click|close|ctrl_q
# Runs inside a lab whose target stays silent (every probe past the routers waits 2.5 s), under
# an X server; "click" presses "Quitter", "close" closes the window as a window manager does,
# "ctrl_q" presses Ctrl+Q.
set -euo pipefail
program=$1 closer=$2 how=$3
[[ -n "${PELORIN_LAB_TARGET:-}" ]] || { echo "SKIPPED: needs the network lab" >&2; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool is missing" >&2; exit 1; }

# scratch, wait_for
source "$(dirname "$0")/../support/test_lib.sh"
scratch
fail() {
    echo "FAIL: $*" >&2
    echo "--- program stdout:" >&2; cat "$work/out" >&2 || true
    echo "--- program stderr:" >&2; cat "$work/err" >&2 || true
    exit 1
}
# A desktop session provides one; without it Qt warns on standard error.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$program" >"$work/out" 2>"$work/err" &
pid=$!
running+=("$pid")

ended() {
    local state
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || true)
    [[ -z "$state" || "$state" == Z ]]
}
wid=""
window_open() {
    wid=$(xdotool search --name '^Pelorin\.exe$' 2>/dev/null | head -n 1 || true)
    [[ -n "$wid" ]]
}
titled() {
    [[ "$(xdotool getwindowname "$wid" 2>/dev/null)" == "$1" ]]
}

wait_for 1000 window_open || fail "the window did not open"
xdotool windowfocus "$wid"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$PELORIN_LAB_TARGET"
xdotool key Return
wait_for 1000 titled "Pelorin.exe : Traceroute en cours" || fail "the trace did not start"
# The routers answer at once; from now on the probe towards the silent target waits 2.5 s.
sleep 0.2
titled "Pelorin.exe : Traceroute en cours" || fail "the trace ended early"
ended && fail "the program ended before being asked to"

start=$(date +%s%N)
case "$how" in
    click) xdotool mousemove --window "$wid" 544 452 click 1 ;;  # the middle of "Quitter"
    close) "$closer" "$wid" ;;
    ctrl_q) xdotool key --clearmodifiers ctrl+q ;;
    *) fail "unknown way to quit '$how'" ;;
esac
wait_for 1000 ended || fail "the program still runs 10 s after '$how'"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
status=0
wait "$pid" || status=$?
running=()

echo "ended $elapsed_ms ms after '$how', exit status $status"
((status == 0)) || fail "exit status $status"
[[ -s "$work/out" || -s "$work/err" ]] && fail "the program printed something"
# Half a second is the promise; a program that waited for the probe would need over 2 s.
((elapsed_ms < 2000)) || fail "took $elapsed_ms ms to end"
exit 0
