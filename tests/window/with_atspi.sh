#!/usr/bin/env bash
# Runs COMMAND with a session bus and an accessibility bus of its own, as a desktop with a
# screen reader has them, so that Qt's accessibility is active and its events can be watched.
#   with_atspi.sh COMMAND [ARGS...]
set -euo pipefail
if [[ "${PELORIN_IN_SESSION_BUS:-}" != 1 ]]; then
    command -v dbus-run-session >/dev/null || { echo "dbus-run-session is missing" >&2; exit 1; }
    exec env PELORIN_IN_SESSION_BUS=1 dbus-run-session -- "$0" "$@"
fi
launcher=/usr/libexec/at-spi-bus-launcher
[[ -x "$launcher" ]] || { echo "$launcher is missing (at-spi2-core)" >&2; exit 1; }
"$launcher" --launch-immediately &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
# At most 5 s for the accessibility bus to take its name.
for ((i = 0; i < 100; i++)); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'; then
        break
    fi
    sleep 0.05
done
status=0
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@" || status=$?
exit "$status"
