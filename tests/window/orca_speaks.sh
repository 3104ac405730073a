#!/usr/bin/env bash
# What a blind user hears of a trace: the real program, read by a real Orca (its default
# settings, speech through speech-dispatcher's dummy output). A trace while the keyboard stays in
# the target box; then the keys where the keyboard is (Maj+F1 in the box and in the list, the
# list's latest line, Up); then a trace from the « Traceroute » button pressed with Entrée. Run
# in a lab with --routers 3 --silent 2 --unreachable 3 (PELORIN_ORCA_FAMILY=4, the target's name
# typed) or --routers 3 --silent 2 --unreachable6 3 addr-unreachable (PELORIN_ORCA_FAMILY=6, its
# IPv6 address typed), as an ordinary user:
#   orca_speaks.sh PELORIN WRAPPER...
# where WRAPPER (xvfb-run ..., tests/window/with_atspi.sh) gives it a display and the buses; it
# runs itself again inside them, in a home of its own. Orca ends every other Orca of its user
# when it starts: give each run a process namespace of its own (unshare --pid).
# Orca's debug log is the record of what it said (its "SPEECH OUTPUT" lines), printed at the end.
set -euo pipefail
pelorin=$1
shift
if [[ -z "${PELORIN_ORCA_HOME:-}" ]]; then
    # Orca's settings, speech-dispatcher's socket and configuration, dconf: all here, as in a
    # fresh account, so that Orca starts with its defaults.
    # An Orca that starts elsewhere on the machine as the same user kills this one: then the
    # run says so (status 75) and goes again, at most three times.
    for attempt in 1 2 3; do
        home=$(mktemp -d)
        trap 'rm -rf "$home"' EXIT
        mkdir -m 700 "$home/run"
        status=0
        env PELORIN_ORCA_HOME="$home" HOME="$home" XDG_RUNTIME_DIR="$home/run" \
            XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
            "$@" "$0" "$pelorin" || status=$?
        rm -rf "$home"
        [[ "$status" == 75 ]] || break
        echo "Orca was killed from outside (attempt $attempt)" >&2
    done
    exit "$status"
fi
home=$PELORIN_ORCA_HOME
for tool in /usr/bin/orca xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh test)" >&2; exit 1; }
done
[[ -n "${PELORIN_LAB_TARGET:-}" ]] || { echo "needs the network lab" >&2; exit 77; }
name=$PELORIN_LAB_TARGET_NAME
if [[ "${PELORIN_ORCA_FAMILY:-4}" == 6 ]]; then
    read -r -a routers <<<"$PELORIN_LAB_ROUTERS6"
    address=$PELORIN_LAB_TARGET6
    target=$address
    unreachable="adresse inaccessible"
else
    read -r -a routers <<<"$PELORIN_LAB_ROUTERS"
    address=$PELORIN_LAB_TARGET
    target=$name
    unreachable="hôte inaccessible"
fi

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
# Orca gone by SIGKILL before this run ended it: another Orca of this user started.
killed_from_outside() {
    local st=0
    kill -0 "$orca" 2>/dev/null && return 1
    wait "$orca" || st=$?
    [[ "$st" == 137 ]]
}
wait_said '^Screen reader on' 300 || { killed_from_outside && exit 75; exit 1; }
# The window finds the screen reader through the accessibility bus, as on a desktop.
env -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON "$pelorin" >"$home/pelorin.out" 2>&1 &
pids+=($!)
window_pid=$!
window=$(timeout 30 xdotool search --sync --name '^Pelorin\.exe$' | head -n 1)
# The target box has the keyboard when the window opens: Orca says it, with its whole text.
sleep 3

trace() {
    wait_title 'Traceroute en cours' 200
    wait_title '^Pelorin\.exe$' 600
    sleep 2
}
xdotool key ctrl+a
xdotool type --delay 20 "$target"
xdotool key Return
trace
# The keys: Maj+F1 in the box; Tab, Tab to the list (by the test command outside the window);
# Maj+F1 there; Up; then Tab to « Traceroute », pressed with Entrée: the keyboard goes back to
# the box while the button is disabled.
xdotool key shift+F1
sleep 1
for k in Tab Tab shift+F1 Up Tab; do
    xdotool key "$k"
    sleep 1
done
xdotool key Return
# The box has the keyboard; Tab, Tab to the list while the trace runs: there its lines come
# as the current line, each said once (also the silent router's and the error's, which come
# within a few milliseconds of each other). Then back to the box.
sleep 0.5
xdotool key Tab
xdotool key Tab
trace
xdotool key shift+Tab
sleep 0.5
xdotool key shift+Tab
sleep 1
# The keyboard is in the box again: Home, then a word to the right at a time to the end (Orca
# asks for the word or the character there: neither may hang the window); then the whole text
# selected, which Orca reads from the window, so that a window that hung would say nothing.
xdotool key Home
for _ in 1 2 3 4 5 6 7 8 9 10; do
    xdotool key ctrl+Right
done
xdotool key shift+Home
sleep 2
alive=1
kill -0 "$window_pid" 2>/dev/null && xdotool getwindowname "$window" >/dev/null || alive=0
if killed_from_outside; then
    exit 75
fi
# Orca writes its log out as it ends.
kill "$orca"
for ((i = 0; i < 100; i++)); do
    kill -0 "$orca" 2>/dev/null || break
    sleep 0.1
done

# At start, the box with its whole text.
said | grep -x -- 'localhost\.' >/dev/null || { echo "FAIL: Orca did not say 'localhost.'" >&2; exit 1; }
# What Orca said from the first trace's start on, one utterance a line, in parts: the first
# trace (its start to its end), the keys, the second trace, the rest. (Orca echoes a key after
# what the key set off: a trace's start is the mark, not the Return.)
mapfile -t all < <(said | sed -n '/^notification Trace vers /,$p')
printf 'Orca said:\n' >&2
printf '  %s\n' "${all[@]}" >&2
parts=("" "" "" "")
part=0
for line in "${all[@]}"; do
    if [[ $part == 1 && "$line" =~ ^notification\ Trace\ vers\  ]]; then
        part=2
    fi
    parts[part]+=$line$'\n'
    if [[ ( $part == 0 || $part == 2 ) && "$line" =~ ^notification\ (Trace\ terminée|Cible) ]]; then
        part=$((part + 1))
    fi
done
status=0
# In part $1: /$2/ said once, and, when given, /$3/ right after it.
expect() {
    local i count=0 at=-1 heard
    mapfile -t heard < <(printf '%s' "${parts[$1]}")
    for i in "${!heard[@]}"; do
        if [[ "${heard[$i]}" =~ ^$2$ ]]; then
            count=$((count + 1))
            at=$i
        fi
    done
    if [[ "$count" != 1 ]]; then
        echo "FAIL: part $1: /$2/ said $count times, not once" >&2
        status=1
    elif [[ $# -gt 2 && ! "${heard[$((at + 1))]:-}" =~ ^$3$ ]]; then
        echo "FAIL: part $1: /$2/ not followed by /$3/" >&2
        status=1
    fi
}
n='[0-9]+'
quote() { printf '%s' "$1" | sed 's/[.[\*^$()+?{|]/\\&/g'; }
addr=$(quote "$address")
r1=$(quote "${routers[0]}")
r3=$(quote "${routers[2]}")
name=$(quote "$name")
if [[ "$target" == "$address" ]]; then
    start="Trace vers $addr"
else
    start="Trace vers $name, adresse $addr"
fi
# Each trace: its start, each line once as it comes with its reason, its end; nothing twice.
# In the second the list has the keyboard: a line comes as a notification or as the focus.
expect 0 "notification 1 +$n ms +$r1 +[^ ]+\\."
for p in 0 2; do
    line="notification "
    [[ $p == 0 ]] || line="(notification )?"
    expect $p "notification $start\\."
    expect $p "${line}2 +Timeout *" "aucune réponse en 2,5 s\\."
    expect $p "${line}3 +Err! +$addr +$name\\." "$unreachable, signalé par $r3\\."
    expect $p "notification Trace terminée sur une erreur au saut 3, signalée par $r3\\."
    # (Orca's echo of a key, which ends in a space, repeats as the key does.)
    dups=$(printf '%s' "${parts[$p]}" | grep -v ' $' | sort | uniq -d)
    if [[ -n "$dups" ]]; then
        echo "FAIL: part $p: said more than once: $dups" >&2
        status=1
    fi
done
# The keys: Maj+F1 in the box says the target's address and name; in the list the latest line
# is said with its reason, Maj+F1 says it again as a notification, Up says the line before.
expect 1 "notification IP de la machine cible : $addr\\." "Nom de la machine cible : $name\\."
expect 1 "3 +Err! +$addr +$name\\." "$unreachable, signalé par $r3\\."
expect 1 "notification 3 +Err! +$addr +$name\\." "$unreachable, signalé par $r3\\."
expect 1 "2 +Timeout *" "aucune réponse en 2,5 s\\."
expect 1 "Traceroute push button\\."
# Entrée on the button: the box takes the keyboard, and says so once.
expect 1 "IP / nom de domaine cible text\\."
# The whole text as it is selected after the words, never one character short (the box
# selected its text as Shift+Tab came back to it, and said so too).
mapfile -t heard < <(printf '%s' "${parts[3]}")
last=-1
words=-1
for i in "${!heard[@]}"; do
    [[ "${heard[$i]}" == "$target" && "${heard[$((i + 1))]:-}" == selected ]] && last=$i
    [[ "${heard[$i]}" == "left control " ]] && words=$i
done
if ((last < 0 || last < words)); then
    echo "FAIL: the whole text, selected after the words, was not said" >&2
    status=1
fi
# The window still answered after the word at the end.
((alive)) || { echo "FAIL: the window is gone or frozen" >&2; status=1; }
exit "$status"
