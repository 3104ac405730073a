#!/usr/bin/env bash
# What a blind user hears of a trace: the real program, read by a real Orca (its default
# settings, speech through speech-dispatcher's dummy output), while the keyboard stays in the
# target box. Run in a lab with --routers 3 --silent 2 --unreachable 3, as an ordinary user:
#   orca_speaks.sh PELORIN WRAPPER...
# where WRAPPER (xvfb-run ..., tests/window/with_atspi.sh) gives it a display and the buses; it
# runs itself again inside them, in a home of its own.
# Orca's debug log is the record of what it said (its "SPEECH OUTPUT" lines), printed at the end.
set -euo pipefail
pelorin=$1
shift
if [[ -z "${PELORIN_ORCA_HOME:-}" ]]; then
    # Orca's settings, speech-dispatcher's socket and configuration, dconf: all here, as in a
    # fresh account, so that Orca starts with its defaults.
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    mkdir -m 700 "$home/run"
    status=0
    env PELORIN_ORCA_HOME="$home" HOME="$home" XDG_RUNTIME_DIR="$home/run" \
        XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        "$@" "$0" "$pelorin" || status=$?
    exit "$status"
fi
home=$PELORIN_ORCA_HOME
for tool in /usr/bin/orca xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh test)" >&2; exit 1; }
done
[[ -n "${PELORIN_LAB_TARGET:-}" ]] || { echo "needs the network lab" >&2; exit 77; }
read -r -a routers <<<"$PELORIN_LAB_ROUTERS"
target=$PELORIN_LAB_TARGET_NAME

pids=()
finish() {
    local pid i
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    # At most 5 s for each to go, then it is killed.
    for pid in "${pids[@]}"; do
        for ((i = 0; i < 50; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    if [[ -n "${PELORIN_ORCA_KEEP:-}" && -f "$home/orca.log" ]]; then
        cp "$home/orca.log" "$PELORIN_ORCA_KEEP" || true
    fi
}
trap finish EXIT
mkdir -p "$XDG_CONFIG_HOME/speech-dispatcher"
printf 'AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\n' \
    >"$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf"
log=$home/orca.log
# Orca's log: "... SPEECH OUTPUT: 'TEXT'{voice}", or "'TEXT' {voice}" for a key; TEXT may run
# over several lines, which are joined here with " | ".
said() {
    [[ -f "$log" ]] || return 0
    perl -0777 -ne 'while (/ - SPEECH OUTPUT: \x27(.*?)\x27 ?\{/sg) { my $t = $1; $t =~ s/\n/ | /g; print "$t\n" }' "$log"
}
# Waits at most $2 tenths of a second for Orca to have said something matching $1.
wait_said() {
    local i
    for ((i = 0; i < $2; i++)); do
        # Not grep -q: its early exit would fail the pipe.
        if said | grep -- "$1" >/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "Orca never said /$1/; it said:" >&2
    said >&2
    return 1
}
# Waits at most $2 tenths of a second for the window's title to match $1.
wait_title() {
    local i
    for ((i = 0; i < $2; i++)); do
        if [[ "$(xdotool getwindowname "$window" 2>/dev/null)" =~ $1 ]]; then
            return 0
        fi
        sleep 0.1
    done
    echo "the window's title never matched /$1/" >&2
    return 1
}

/usr/bin/orca --replace --debug-file="$log" >"$home/orca.out" 2>&1 &
pids+=($!)
orca=$!
wait_said '^Screen reader on' 300
# The window finds the screen reader through the accessibility bus, as on a desktop.
env -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON "$pelorin" >"$home/pelorin.out" 2>&1 &
pids+=($!)
window_pid=$!
window=$(timeout 30 xdotool search --sync --name '^Pelorin\.exe$' | head -n 1)
# The target box has the keyboard when the window opens: Orca says it, with its whole text.
sleep 3

xdotool key ctrl+a
xdotool type --delay 20 "$target"
xdotool key Return
wait_title 'Traceroute en cours' 200
wait_title '^Pelorin\.exe$' 600
sleep 2
# The keyboard is still in the box: Home, then a word to the right at a time to the end (Orca
# asks for the word or the character there: neither may hang the window); then the whole text
# selected, which Orca reads from the window, so that a window that hung would say nothing.
xdotool key Home
for _ in 1 2 3 4 5 6; do
    xdotool key ctrl+Right
done
xdotool key shift+Home
sleep 2
alive=1
kill -0 "$window_pid" 2>/dev/null && xdotool getwindowname "$window" >/dev/null || alive=0
# Orca writes its log out as it ends.
kill "$orca"
for ((i = 0; i < 100; i++)); do
    kill -0 "$orca" 2>/dev/null || break
    sleep 0.1
done

# At start, the box with its whole text.
said | grep -x -- 'localhost\.' >/dev/null || { echo "FAIL: Orca did not say 'localhost.'" >&2; exit 1; }
# What Orca said from the Return on, one utterance a line.
mapfile -t heard < <(said | sed -n '/^return $/,$p' | sed 1d)
printf 'Orca said:\n' >&2
printf '  %s\n' "${heard[@]}" >&2
status=0
# $1 said once, and, when given, $2 right after it.
expect() {
    local i count=0 at=-1
    for i in "${!heard[@]}"; do
        if [[ "${heard[$i]}" =~ ^$1$ ]]; then
            count=$((count + 1))
            at=$i
        fi
    done
    if [[ "$count" != 1 ]]; then
        echo "FAIL: /$1/ said $count times, not once" >&2
        status=1
    elif [[ $# -gt 1 && ! "${heard[$((at + 1))]:-}" =~ ^$2$ ]]; then
        echo "FAIL: /$1/ not followed by /$2/" >&2
        status=1
    fi
}
n='[0-9]+'
addr=${PELORIN_LAB_TARGET//./\\.}
r3=${routers[2]//./\\.}
name=${target//./\\.}
expect "notification Trace vers $name, adresse $addr\\."
expect "notification 1 +$n ms +${routers[0]//./\\.} +[^ ]+\\."
expect "notification 2 +Timeout *" "aucune réponse en 2,5 s\\."
expect "notification 3 +Err! +$addr +$name\\." "hôte inaccessible, signalé par $r3\\."
expect "notification Trace terminée sur une erreur au saut 3, signalée par $r3\\."
# Nothing of the trace said twice (the keys after it repeat words and key names, as they should).
dups=$(printf '%s\n' "${heard[@]}" | sed '/^notification Trace terminée/q' | sort | uniq -d)
if [[ -n "$dups" ]]; then
    echo "FAIL: said more than once: $dups" >&2
    status=1
fi
# The whole text as it is selected, never one character short.
expect "${name}" "selected"
# The window still answered after the word at the end.
((alive)) || { echo "FAIL: the window is gone or frozen" >&2; status=1; }
exit "$status"
