#!/usr/bin/env bash
# Builds everything and runs every test. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/deps.sh test

jobs=$(nproc)
build=${PELORIN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

# CI runs as root: there a lab that cannot be built is a failure, not a skip.
if [[ -n "${CI:-}" && "$(id -u)" == 0 ]]; then
    export PELORIN_LAB_REQUIRED=1
fi

tests/lab/lab.sh sweep
ctest --test-dir "$build" --output-on-failure -j "$jobs"
