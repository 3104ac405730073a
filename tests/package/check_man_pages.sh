#!/usr/bin/env bash
# The manual pages render without a warning, as man shows them, and document every option that
# the program's help and the bash completion offer, and every field of the JSON report's schema.
#   check_man_pages.sh PELORIN COMPLETION SCHEMA PAGE...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/test_lib.sh"
program=$1 completion=$2 schema=$3
shift 3

# Options named by --help and offered by the completion.
options=$("$program" --help | grep -oE '(^|[ [|])--?[a-z][a-z-]*' | sed 's/^[ [|]//'
    grep -oE "compgen -W '[^']*'" "$completion" | sed "s/compgen -W '//; s/'$//" | tr ' ' '\n' |
    grep -E '^--?[a-z]')
options=$(sort -u <<<"$options")
[[ -n "$options" ]] || fail "no option found in --help or the completion"
fields=$(jq -r '[.. | objects | .properties? // empty | keys[]] | unique[]' "$schema")
[[ -n "$fields" ]] || fail "no field found in $schema"

for page in "$@"; do
    echo "--- $page"
    # groff reads the page as man does (preconv for UTF-8), every warning on.
    warnings=$(preconv "$page" | groff -man -ww -z 2>&1)
    [[ -z "$warnings" ]] || fail "$page: groff: $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$page.err.$$")
    [[ ! -s "$page.err.$$" ]] || fail "$page: man: $(cat "$page.err.$$")"
    rm -f "$page.err.$$"
    for option in $options; do
        grep -qe "$option" <<<"$text" || fail "$page does not document $option"
    done
    for field in $fields; do
        grep -qE "^ +$field\b" <<<"$text" || fail "$page does not document the JSON field $field"
    done
    for needed in ping_group_range /etc/sysctl.d/ report.schema.json; do
        grep -q "$needed" <<<"$text" || fail "$page does not name $needed"
    done
    # Every exit status, 0 to 3, has its own entry.
    for status in 0 1 2 3; do
        grep -qE "^ {7}$status {6}" <<<"$text" || fail "$page: no entry for exit status $status"
    done
done
finish
