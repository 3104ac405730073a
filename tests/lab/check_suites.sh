#!/usr/bin/env bash
# Every test of every lab program is run by some lab entry:
#   check_suites.sh LAB_SUITES_TSV
# The list (written by tests/CMakeLists.txt) has one entry a line: NAME, USER, LAB, PROGRAM,
# FILTER, tab-separated. Prints the list, then each test that no entry runs; fails if any.
set -euo pipefail
list=$1
[[ -s "$list" ]] || { echo "no lab entries in $list" >&2; exit 1; }

# PROGRAM FILTER: the full names of the tests the filter selects.
tests_of() {
    QT_QPA_PLATFORM=offscreen "$1" --gtest_list_tests --gtest_filter="$2" 2>/dev/null |
        awk '/^[^ ]/ { suite = $1; next } /^  [^ ]/ { print suite $1 }'
}

printf '%-44s %-7s %s\n' ENTRY USER LAB
awk -F'\t' '{ printf "%-44s %-7s %s\n", $1, $2, $3 }' "$list"
echo

missing=0
while IFS= read -r program; do
    [[ -x "$program" ]] || { echo "$program: not built" >&2; missing=1; continue; }
    all=$(tests_of "$program" '*' | sort -u)
    [[ -n "$all" ]] || { echo "$program: lists no test" >&2; missing=1; continue; }
    run=$(awk -F'\t' -v p="$program" '$4 == p { print $5 }' "$list" |
        while IFS= read -r filter; do tests_of "$program" "$filter"; done | sort -u)
    while IFS= read -r test; do
        echo "$(basename "$program"): $test is run by no lab entry"
        missing=1
    done < <(comm -23 <(echo "$all") <(echo "$run"))
done < <(awk -F'\t' '$4 != "" { print $4 }' "$list" | sort -u)
exit "$missing"
