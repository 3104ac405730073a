#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what .clang-format makes of it.
set -euo pipefail
cd "$1"
command -v clang-format >/dev/null || { echo "clang-format is missing" >&2; exit 1; }
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' 2>/dev/null \
    || find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' \) -print)
((${#files[@]})) || exit 0
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
