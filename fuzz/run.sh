#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a bounded time.
# Separate from the CMake build, which it leaves untouched.
#
#   fuzz/run.sh                 every target, 60 s each
#   fuzz/run.sh 300 notation    300 s, only the targets named
#   PELORIN_FUZZ_BUILD_DIR=build-x fuzz/run.sh
#
# Seeds are read from fuzz/corpus/TARGET (never written); what the fuzzer finds goes to
# BUILD/corpus/TARGET, crashes to BUILD/artifacts/. Exits non-zero when a target crashed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(notation target icmp_decode icmp_extensions report)
build=$root/${PELORIN_FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$build/artifacts"

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/deps.sh bench)" >&2; exit 1; }

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fPIC -I"$root"
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

sources_of() {
    case "$1" in
        notation) echo probe/address_notation.cpp probe/ip_address.cpp ;;
        # The resolver is replaced by the target's own: no lookup is made.
        target) echo probe/target_resolution.cpp probe/address_notation.cpp probe/utf8_text.cpp probe/ip_address.cpp ;;
        icmp_decode) echo probe/icmp_decode.cpp probe/icmp6_decode.cpp probe/icmp_extensions.cpp probe/ip_address.cpp probe/address_notation.cpp ;;
        icmp_extensions) echo probe/icmp_extensions.cpp probe/ip_address.cpp probe/address_notation.cpp ;;
        report) echo report/report.cpp ;;
        *) echo "fuzz: no target '$1'" >&2; return 1 ;;
    esac
}

status=0
for t in "${targets[@]}"; do
    read -r -a srcs <<<"$(sources_of "$t")"
    exe=$build/${t}_fuzz
    # Rebuilt when the target, a source or any header it may include changed.
    changed=""
    if [[ -x "$exe" ]]; then
        changed=$(find "fuzz/${t}_fuzz.cpp" "${srcs[@]}" -newer "$exe"
                  find probe toolkit report -name '*.h' -newer "$exe")
    fi
    if [[ ! -x "$exe" || -n "$changed" ]]; then
        echo "fuzz: building $t"
        clang++ "${flags[@]}" "fuzz/${t}_fuzz.cpp" "${srcs[@]}" -o "$exe"
    fi
    mkdir -p "$build/corpus/$t"
    log=$build/$t.log
    echo "fuzz: running $t for ${seconds}s"
    # -rss_limit_mb and -timeout bound a single input; -max_total_time bounds the run.
    if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "fuzz/corpus/$t" \
        >"$log" 2>&1; then
        echo "fuzz: $t FOUND A FAULT, see $log and $build/artifacts/" >&2
        grep -m 20 -E 'ERROR|runtime error|#[0-9]+ 0x' "$log" >&2 || true
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz: $t: ${runs:-?} executions"
done
exit "$status"
