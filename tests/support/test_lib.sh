# Helpers for the test scripts; sourced, not run.

# An ordinary user, as the other tests use one.
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)

fail() {
    echo "FAIL: $*" >&2
    failures=$((${failures:-0} + 1))
}

# Where a check cannot run: a skip (77) on a developer's machine, a failure in CI.
cannot_run() {
    if [[ "${PELORIN_LAB_REQUIRED:-0}" == 1 || -n "${CI:-}" ]]; then
        echo "FAIL: cannot run: $*" >&2
        exit 1
    fi
    echo "SKIPPED: $*" >&2
    exit 77
}

# A scratch folder, $work, removed at exit, when every process listed in $running is ended too.
running=()
scratch() {
    work=$(mktemp -d)
    trap end_scratch EXIT
}
end_scratch() {
    local pid
    for pid in "${running[@]}"; do
        kill "$pid" 2>/dev/null
    done
    rm -rf "$work"
}

# wait_for TRIES COMMAND...: every 10 ms, at most TRIES times.
wait_for() {
    local tries=$1 i
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.01
    done
    return 1
}

# status_field PID_OR_FILE NAME: one field of /proc/PID/status, or of a copy of it.
status_field() {
    local file=$1
    [[ -f "$file" ]] || file=/proc/$1/status
    sed -n "s/^$2:[[:space:]]*//p" "$file" | tr -s '[:space:]' ' ' | sed 's/ $//'
}

# An X server for one command: xvfb-run with a display number from FIRST up.
xvfb() {
    xvfb-run -a -n "$1" -s "-screen 0 1280x1024x24" "${@:2}"
}

finish() {
    if ((${failures:-0})); then
        echo "${failures} check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}
