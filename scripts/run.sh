#!/usr/bin/env bash
# Builds the program and starts it. Installs what is missing first.
#   scripts/run.sh               the window
#   scripts/run.sh --report HOST  the trace report on standard output, no display needed
# Everything the set-up and the build print goes to standard error, so that
# "scripts/run.sh --report HOST > file" gives the report alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${PELORIN_BUILD_DIR:-build}
{
    scripts/deps.sh run
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target pelorin -j "$(nproc)"
} >&2

if [[ $# -eq 0 && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display: the window cannot open here." >&2
    echo "Without a display, trace with:  scripts/run.sh --report HOST" >&2
    exit 1
fi
exec "$build/app/pelorin" "$@"
