#!/usr/bin/env bash
# Checks the Debian package as it would be installed: lintian finds no error, its fields and
# file list are what they should be, and the program unpacked from it runs: --version, a report
# in a lab (text, and JSON valid by the installed schema), the window under Xvfb (its module
# found in the installed layout); the program itself maps no Qt.
#   check_package.sh DEB
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/test_lib.sh"
deb=$(realpath "$1")
lab=$here/../lab/lab.sh

scratch
chmod 755 "$work"

echo "--- lintian"
# Warnings are printed for the log; an error fails.
lintian --fail-on error "$deb" || fail "lintian reports errors"

echo "--- fields"
field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
[[ "$(basename "$deb")" == "pelorin_${version}_$(dpkg --print-architecture).deb" ]] ||
    fail "file name $(basename "$deb") does not match version $version"
[[ "$(field Section)" == net ]] || fail "section $(field Section), should be net"
depends=$(field Depends)
# fonts and translations by name; the libraries as dpkg-shlibdeps found them in the binaries
for needed in fonts-liberation qt6-translations-l10n libqt6svg6 libqt6widgets6 libqt6core6 libc6; do
    grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
[[ -n "$(field Description)" ]] || fail "no English description"
grep -q 'français' <<<"$(field Description-fr)" || fail "no French description"

echo "--- contents"
# Nothing to run at install time: no maintainer script that could grant anything.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$')
for file in $control; do
    case $file in
        control | md5sums) ;;
        *) fail "control archive holds $file" ;;
    esac
done
listing=$(dpkg-deb -c "$deb")
outside=$(awk '{print $6}' <<<"$listing" | grep -vE '^\./(usr/.*)?$')
[[ -z "$outside" ]] || fail "files outside /usr: $outside"
special=$(awk '$1 ~ /[sStT]/ {print $6}' <<<"$listing")
[[ -z "$special" ]] || fail "setuid, setgid or sticky entries: $special"

root=$work/root
dpkg-deb -x "$deb" "$root"
chmod 755 "$root"
capabilities=$(getcap -r "$root" 2>/dev/null)
[[ -z "$capabilities" ]] || fail "files with capabilities: $capabilities"
set_id=$(find "$root" -perm /6000)
[[ -z "$set_id" ]] || fail "set-id files: $set_id"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for path in usr/bin/pelorin "usr/lib/$multiarch/pelorin/pelorin-window.so" \
    usr/share/applications/org.pelorin.Pelorin.desktop \
    usr/share/metainfo/org.pelorin.Pelorin.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/org.pelorin.Pelorin.svg \
    usr/share/man/man1/pelorin.1.gz usr/share/man/fr/man1/pelorin.1.gz \
    usr/share/bash-completion/completions/pelorin usr/share/doc/pelorin/copyright \
    usr/share/pelorin/report.schema.json; do
    [[ -f "$root/$path" ]] || fail "not in the package: /$path"
done
program=$root/usr/bin/pelorin

echo "--- the unpacked program"
# Qt and what it brings live in the window module only.
qt_libraries=$(ldd "$program" | grep -iE 'qt|icu|glib|pcre')
[[ -z "$qt_libraries" ]] || fail "/usr/bin/pelorin links $qt_libraries"
got=$("${nobody[@]}" "$program" --version 2>&1)
[[ "$got" == "Pelorin ${version%-*}" ]] || fail "--version printed '$got'"

# A whole trace through two routers, as an ordinary user: exit 0 and the target on hop 3; the
# same in JSON first, into the file named by $0.
report=$("$lab" run --routers 2 -- sh -c \
    '"$@" --report --format=json "$PELORIN_LAB_TARGET_NAME" >"$0" && exec "$@" --report "$PELORIN_LAB_TARGET_NAME"' \
    "$work/report.json" "${nobody[@]}" "$program" 2>"$work/report.err")
status=$?
if ((status == 77)); then
    cannot_run "the network lab: $(cat "$work/report.err")"
fi
((status == 0)) || fail "--report exited $status: $(cat "$work/report.err")"
grep -qE '^3 .*198\.18\.2\.2 +target\.pelorin\.lab' <<<"${report//$'\r'/}" ||
    fail "the report does not end at the target: $report"
"$here/../report/validate_report.py" "$root/usr/share/pelorin/report.schema.json" \
    "$work/report.json" || fail "the JSON report does not follow the installed schema"
ends=$(jq -r '[.end, .hops[-1].address, .hops[-1].name] | join(" ")' "$work/report.json")
[[ "$ends" == "reached 198.18.2.2 target.pelorin.lab" ]] || fail "the JSON report ends with '$ends'"

# The window: it finds its module below /usr/lib and opens.
user=$work/user runtime=$work/user/runtime
mkdir -m 700 "$user" "$runtime"
chown 65534:65534 "$user" "$runtime"
"${nobody[@]}" env XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -n 420 -s "-screen 0 1280x1024x24" sh -c '
        "$1" 2>"$2/window.err" &
        pid=$!
        for i in $(seq 1000); do
            xdotool search --name "^Pelorin\.exe$" >/dev/null 2>&1 && { echo opened; break; }
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.01
        done
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        true' sh "$program" "$user" >"$work/window.out" &
running+=($!)
wait "${running[-1]}"
grep -q opened "$work/window.out" || fail "the window did not open: $(cat "$user/window.err")"

finish
