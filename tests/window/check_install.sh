#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the program, its window module, menu
# entry, icon, description, manual pages and completion land where the system looks for them.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")

status=0
for path in bin/pelorin \
    share/applications/org.pelorin.Pelorin.desktop \
    share/icons/hicolor/scalable/apps/org.pelorin.Pelorin.svg \
    share/icons/hicolor/16x16/apps/org.pelorin.Pelorin.png \
    share/icons/hicolor/256x256/apps/org.pelorin.Pelorin.png \
    share/metainfo/org.pelorin.Pelorin.metainfo.xml \
    "${libdir:-lib}/pelorin/pelorin-window.so" \
    share/man/man1/pelorin.1 \
    share/man/fr/man1/pelorin.1 \
    share/bash-completion/completions/pelorin; do
    if [[ -f "$prefix/$path" ]]; then
        echo "installed: $path"
    else
        echo "FAIL: not installed: $path" >&2
        status=1
    fi
done
[[ -x "$prefix/bin/pelorin" ]] || { echo "FAIL: bin/pelorin is not executable" >&2; status=1; }
# The menu entry starts the installed program and names the installed icon.
desktop=$prefix/share/applications/org.pelorin.Pelorin.desktop
if [[ -f "$desktop" ]]; then
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    icon_name=$(sed -n 's/^Icon=//p' "$desktop")
    [[ -x "$prefix/bin/$exec_name" ]] || { echo "FAIL: Exec=$exec_name is not in bin/" >&2; status=1; }
    [[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon_name.svg" ]] ||
        { echo "FAIL: Icon=$icon_name is not installed" >&2; status=1; }
fi
# The installed program finds its window module: without a display it gets as far as the
# window's own message.
if [[ -x "$prefix/bin/pelorin" ]]; then
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/pelorin" 2>&1 || true)
    if ! grep -q 'aucun affichage' <<<"$out"; then
        echo "FAIL: the installed program did not reach its window module: $out" >&2
        status=1
    fi
fi
exit "$status"
