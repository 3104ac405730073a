# Sourced by the bench scripts: checks for root, installs what is missing and builds the named
# targets in the bench's build folder.
#   source bench/setup.sh NAME TARGET...   sets root and build, leaves the shell in $root
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bench_name=$1
shift
[[ "$(id -u)" == 0 ]] || { echo "$bench_name: run as root (it builds network namespaces)" >&2; exit 1; }

build=${PELORIN_BUILD_DIR:-build-bench}
scripts/deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_BUILD_BENCH=ON \
    -DPELORIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target "$@" -j "${PELORIN_BUILD_JOBS:-4}" >/dev/null
# Where lab.sh finds its tools in this build.
export PELORIN_LAB_BIN="$root/$build/tests/lab/tools"
