#!/usr/bin/env bash
# Nothing of the program's own that could throw runs before main: none of its translation units
# has a dynamic initialiser, but for those listed here, which only register the destructor of an
# object that is constant-initialised. (An exception thrown there has nothing to catch it: an
# allocation failure would end the program in an abort and a core.) The C++ runtime's own
# initialisers, linked into the executable, are its own (.cc files).
#   check_initialisers.sh PELORIN
set -uo pipefail
program=$1
allowed='icmp_access\.cpp'   # a std::mutex and an empty std::string
found=$(nm -C "$program" | grep -oE '_GLOBAL__sub_I_[^ ]+' | sed 's/^_GLOBAL__sub_I_//' | sort -u)
[[ -n "$found" ]] || { echo "nm found no initialiser at all in $program: cannot check" >&2; exit 1; }
ours=$(grep -vE '\.cc$' <<<"$found" | grep -vxE "$allowed")
if [[ -n "$ours" ]]; then
    echo "dynamic initialisers of the program's own, run before main: $ours" >&2
    exit 1
fi
echo "no initialiser of the program's own but: $(grep -xE "$allowed" <<<"$found" | tr '\n' ' ')"
