#!/usr/bin/env bash
# Copies of the program started with a privilege (a file capability, a setuid or setgid bit, an
# ambient capability) hold none once they run and say so; root and an ordinary user without
# privilege run as before.
#   check_privilege.sh report PELORIN MODULE          in a lab whose target stays silent
#   check_privilege.sh window PELORIN MODULE PLUGINS  under Xvfb; a style plugin of a user's own
#                                                     from PLUGINS records what it runs with
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/test_lib.sh"
mode=$1 program=$2 module=$3 plugins=${4:-}

[[ "$(id -u)" == 0 ]] || cannot_run "needs root (setcap, set-id copies, another user)"
command -v setcap >/dev/null || cannot_run "setcap (libcap2-bin) is missing"
if [[ $mode == report && -z "${PELORIN_LAB_TARGET:-}" ]]; then
    cannot_run "needs the network lab"
fi

scratch
chmod 755 "$work"

# One copy per way of starting it, each with its module where the loader looks.
for copy in cap permitted setuid setgid plain; do
    mkdir -m 755 "$work/$copy"
    cp "$program" "$work/$copy/pelorin"
    cp "$module" "$work/$copy/"
done
setcap cap_net_raw+ep "$work/cap/pelorin"
# Permitted but not effective: the program could raise it itself, so it is a privilege too.
setcap cap_net_raw+p "$work/permitted/pelorin"
chown 0:0 "$work/setuid/pelorin" "$work/setgid/pelorin"
chmod 4755 "$work/setuid/pelorin"
chmod 2755 "$work/setgid/pelorin"

# The same capability on a copy of sleep: proof that this file system grants it at all.
cp "$(command -v sleep)" "$work/cap/sleep"
setcap cap_net_raw+ep "$work/cap/sleep"
"${nobody[@]}" "$work/cap/sleep" 10 &
control=$!
running+=("$control")
started() { [[ "$(readlink "/proc/$1/exe" 2>/dev/null)" == "$2" ]]; }
wait_for 500 started "$control" "$work/cap/sleep"
control_caps=$(status_field "$control" CapEff)
kill "$control"
if [[ "$control_caps" != 0000000000002000 ]]; then
    cannot_run "file capabilities are not granted under $work (CapEff $control_caps; nosuid?)"
fi

own_caps=$(status_field self CapEff)
none=0000000000000000
ambient=("${nobody[@]}" --inh-caps=+net_raw --ambient-caps=+net_raw)
root=()
notice='ne fonctionne jamais avec des privilèges'

# name      copy    started by  says so  holds
cases=(
    "cap      cap     nobody      yes      none"
    "permitted permitted nobody   yes      none"
    "setuid   setuid  nobody      yes      none"
    "setgid   setgid  nobody      yes      none"
    "ambient  plain   ambient     yes      none"
    "user     plain   nobody      no       none"
    "root     cap     root        no       own"
)

display=400
for row in "${cases[@]}"; do
    read -r name copy runner says holds <<<"$row"
    declare -n start=$runner
    exe=$work/$copy/pelorin
    out=$work/$name.out err=$work/$name.err status=$work/$name.status
    record=$work/$name.record
    echo "--- $name: $copy copy started by $runner"
    failed_before=${failures:-0}

    if [[ $mode == report ]]; then
        "${start[@]}" "$exe" --report "$PELORIN_LAB_TARGET" >"$out" 2>"$err" &
        pid=$!
        running+=("$pid")
        # The target is silent: the trace is still running once hop 1 is out.
        hop_one() { grep -q '^1 ' "$out"; }
        wait_for 500 hop_one || fail "$name: no hop 1 within 5 s"
    else
        runtime=$work/$name.runtime
        mkdir -m 700 "$runtime"
        [[ $runner == root ]] || chown 65534:65534 "$runtime"
        mkdir -m 1777 "$work/$name.records"
        record=$work/$name.records/record
        "${start[@]}" env XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb \
            QT_PLUGIN_PATH="$plugins" QT_STYLE_OVERRIDE=pelorin-recording \
            PELORIN_STYLE_RECORD="$record" \
            xvfb-run -a -n "$display" -s "-screen 0 1280x1024x24" "$exe" >"$out" 2>"$err" &
        xvfb_pid=$!
        running+=("$xvfb_pid")
        display=$((display + 10))
        recorded() { grep -q '^raw=' "$record" 2>/dev/null; }
        pid=""
        if wait_for 1000 recorded; then
            pid=$(sed -n 's/^pid=//p' "$record")
            running+=("$pid")
        else
            fail "$name: the style plugin never ran within 10 s"
        fi
    fi

    if [[ -n "$pid" ]] && cp "/proc/$pid/status" "$status" 2>/dev/null; then
        [[ "$(readlink "/proc/$pid/exe")" == "$exe" ]] || fail "$name: PID $pid is not the program"
    else
        fail "$name: the program was not running"
        : >"$status"
    fi
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
    if [[ $mode == window ]]; then
        wait "$xvfb_pid" 2>/dev/null
    else
        wait "$pid" 2>/dev/null
    fi

    if [[ $says == yes ]]; then
        grep -q "$notice" "$err" || fail "$name: no notice on standard error"
        grep -qF 'sudo sysctl -w net.ipv4.ping_group_range="0 2147483647"' "$err" ||
            fail "$name: the notice does not give the command that admits users to ping sockets"
    elif grep -q 'privilèges' "$err"; then
        fail "$name: a notice, though nothing was dropped"
    fi

    # What the running program holds, and for the window what the plugin held.
    seen_by=("$status")
    [[ $mode == window ]] && seen_by+=("$record")
    for file in "${seen_by[@]}"; do
        what=$(basename "$file")
        for field in CapEff CapPrm CapAmb; do
            value=$(status_field "$file" "$field")
            if [[ $holds == none && "$value" != "$none" ]]; then
                fail "$name: $what $field $value, should be none"
            elif [[ $holds == own && "$value" != "$own_caps" && $field == CapEff ]]; then
                fail "$name: $what CapEff $value, root's own is $own_caps"
            fi
        done
        ids=$([[ $runner == root ]] && echo "0 0 0 0" || echo "65534 65534 65534 65534")
        for field in Uid Gid; do
            value=$(status_field "$file" "$field")
            [[ "$value" == "$ids" ]] || fail "$name: $what $field $value, should be $ids"
        done
    done
    no_new_privs=$([[ $says == yes ]] && echo 1 || echo 0)
    value=$(status_field "$status" NoNewPrivs)
    [[ "$value" == "$no_new_privs" ]] || fail "$name: NoNewPrivs $value, should be $no_new_privs"

    if [[ $mode == report ]]; then
        router=${PELORIN_LAB_ROUTERS%% *}
        grep -q "^1 .*$router" "$out" || fail "$name: hop 1 is not the router $router: $(head -c 2000 "$out")"
    else
        raw=$(sed -n 's/^raw=//p' "$record" 2>/dev/null)
        if [[ $holds == none && "$raw" != refused* ]]; then
            fail "$name: the plugin's raw socket: ${raw:-no record}"
        elif [[ $holds == own && "$raw" != opened ]]; then
            fail "$name: root's plugin could not open a raw socket: ${raw:-no record}"
        fi
    fi
    if ((${failures:-0} > failed_before)); then
        echo "standard error of $name:" >&2
        cat "$err" >&2
    fi
done
finish
