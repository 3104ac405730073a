#!/usr/bin/env bash
# Builds everything and runs every test. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/deps.sh test

# PELORIN_JOBS bounds the build and ctest on a shared machine.
jobs=${PELORIN_JOBS:-$(nproc)}
build=${PELORIN_BUILD_DIR:-build}
# The benchmarks are built too, so that they keep compiling; only the bench scripts run them.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_WERROR=ON \
    -DPELORIN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

# CI runs as root: there a lab that cannot be built is a failure, not a skip.
if [[ -n "${CI:-}" && "$(id -u)" == 0 ]]; then
    export PELORIN_LAB_REQUIRED=1
fi

tests/lab/lab.sh sweep
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The Debian package, built as scripts/package.sh builds it, then checked from its own files.
package_log=$build/package.log
if ! scripts/package.sh >"$package_log" 2>&1; then
    tail -n 40 "$package_log" >&2
    echo "test: scripts/package.sh failed (whole log: $package_log)" >&2
    exit 1
fi
tests/package/check_package.sh "$(sed -n 's/^package: //p' "$package_log")"

# The non-GUI tests again, lab tests included, under AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own: memory faults fail the run.
asan=${PELORIN_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELORIN_WERROR=ON \
    -DPELORIN_SANITIZE=ON -DPELORIN_BUILD_WINDOW=OFF >/dev/null
cmake --build "$asan" -j "$jobs"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$asan" --output-on-failure -j "$jobs"
