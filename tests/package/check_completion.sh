#!/usr/bin/env bash
# The bash completion loads, completes the options before and after the target, and after
# --report the hosts of a hosts file.
#   check_completion.sh COMPLETION_FILE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/test_lib.sh"
completion=$1

scratch
printf '198.18.0.2\ttarget.pelorin.lab\n198.18.1.2\ttarmac.pelorin.lab\n' >"$work/hosts"

# What the completion offers for LINE (the cursor at its end), one word per line, sorted.
cat >"$work/complete.sh" <<'SCRIPT'
source /usr/share/bash-completion/bash_completion || exit 1
source "$1" || exit 1
complete -p pelorin >/dev/null || { echo "no completion for pelorin" >&2; exit 1; }
HOSTFILE=$2
line=$3
read -ra COMP_WORDS <<<"$line"
[[ $line == *' ' ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
COMPREPLY=()
_pelorin pelorin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
SCRIPT

# The line up to the cursor (a space before "|" is typed) | what is offered
cases=(
    "pelorin -|--help --report --version -h"
    "pelorin --rep|--report"
    "pelorin --report -|-- --as --as-zone --count --extensions --format --interval --ipv4 --ipv6 --max-hops --numeric --wait -4 -6 -c -e -i -m -n -w"
    "pelorin --report target.pelorin.lab -|-- --as --as-zone --count --extensions --format --interval --ipv4 --ipv6 --max-hops --numeric --wait -4 -6 -c -e -i -m -n -w"
    "pelorin --report target.pelorin.lab --f|--format"
    "pelorin --report target.pelorin.lab -n -w 2 -|-- --as --as-zone --count --extensions --format --interval --ipv4 --ipv6 --max-hops --numeric --wait -4 -6 -c -e -i -m -n -w"
    "pelorin --report -- target.pelorin.lab -|"
    "pelorin --report --format |csv json text"
    # A number after -c and -i: nothing offered, and the word after it is the target.
    "pelorin --report -c |"
    "pelorin --report -c 10 -i 0,5 -|-- --as --as-zone --count --extensions --format --interval --ipv4 --ipv6 --max-hops --numeric --wait -4 -6 -c -e -i -m -n -w"
    "pelorin --report --format=j|json"
    "pelorin --report target.pelorin.lab --format |csv json text"
    "pelorin --report --format json targ|target.pelorin.lab"
    "pelorin --report --ip|--ipv4 --ipv6"
    "pelorin --report --w|--wait"
    "pelorin --report --max-hops |"
    "pelorin --report -w |"
    "pelorin --report tar|target.pelorin.lab tarmac.pelorin.lab"
    "pelorin --report -n -m 5 -w 1,5 targ|target.pelorin.lab"
    "pelorin --report -- targ|target.pelorin.lab"
    "pelorin --report target.pelorin.lab |"
    "pelorin --version |"
)
for row in "${cases[@]}"; do
    line=${row%%|*}
    expected=${row#*|}
    got=$(HOME="$work" bash --norc --noprofile "$work/complete.sh" "$completion" "$work/hosts" \
        "$line" 2>&1)
    [[ "$got" == "$expected" ]] || fail "'$line': offered '$got', expected '$expected'"
done
finish
