#!/usr/bin/env bash
# The executable links no Qt, ICU, glib or pcre, and its headless modes never load a library of
# the window's (the module, Qt): what the dynamic loader opens is read back from LD_DEBUG.
#   check_headless_libraries.sh PELORIN
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/test_lib.sh"
program=$1
gui='pelorin-window|qt|icu|glib|pcre|libx|xcb|wayland'

linked=$(ldd "$program" | grep -iE "$gui")
[[ -z "$linked" ]] || fail "ldd $program: $linked"

scratch
# Each headless path, a loopback trace included (status 0, or 1 where ICMP is refused here).
cases=(
    "--version"
    "--help"
    "--bogus"
    "--report"
    "--report -m 1 -w 0,2 127.0.0.1"
    "--report --format=json -m 1 -w 0,2 127.0.0.1"
)
for row in "${cases[@]}"; do
    read -ra args <<<"$row"
    env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files LD_DEBUG_OUTPUT="$work/debug" \
        "$program" "${args[@]}" >/dev/null 2>&1
    opened=$(cat "$work"/debug.* 2>/dev/null | grep -oE 'file=[^ ]+' | sort -u)
    [[ -n "$opened" ]] || fail "$row: LD_DEBUG recorded nothing"
    loaded=$(grep -iE "$gui" <<<"$opened")
    [[ -z "$loaded" ]] || fail "$row: loaded $loaded"
    rm -f "$work"/debug.*
done
finish
