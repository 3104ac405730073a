#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
#   deps.sh build | run | package | test | bench
set -euo pipefail

build_pkgs=(cmake ninja-build g++ qt6-base-dev libgl-dev libc-ares-dev)
run_pkgs=(fonts-liberation qt6-translations-l10n)
# The Debian package (scripts/package.sh) and its checks.
package_pkgs=(build-essential dpkg-dev debhelper lintian)
test_pkgs=(googletest libgtest-dev libgmock-dev clang-format xvfb xauth x11-utils iproute2
           nftables procps util-linux desktop-file-utils appstream locales imagemagick xdotool
           "${package_pkgs[@]}" libcap2-bin man-db groff-base bash-completion iptables
           dbus-daemon dbus-bin at-spi2-core jq python3-jsonschema
           orca speech-dispatcher python3-pyatspi
           libbenchmark-dev libx11-dev)
bench_pkgs=(traceroute iputils-tracepath mtr-tiny hyperfine libbenchmark-dev clang xdotool time
            libx11-dev)

case "${1:-}" in
    build) wanted=("${build_pkgs[@]}") ;;
    run) wanted=("${build_pkgs[@]}" "${run_pkgs[@]}") ;;
    package) wanted=("${build_pkgs[@]}" "${package_pkgs[@]}") ;;
    test) wanted=("${build_pkgs[@]}" "${run_pkgs[@]}" "${test_pkgs[@]}") ;;
    bench) wanted=("${build_pkgs[@]}" "${run_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
    *) echo "usage: deps.sh build|run|package|test|bench" >&2; exit 2 ;;
esac

as_root() {
    if [[ "$(id -u)" == 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "deps: '$*' needs root and sudo is not installed" >&2
        return 1
    fi
}

missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    command -v apt-get >/dev/null || { echo "deps: missing ${missing[*]}, and there is no apt-get" >&2; exit 1; }
    echo "deps: installing ${missing[*]}"
    as_root apt-get -o DPkg::Lock::Timeout=600 update -qq || { echo "deps: apt-get update failed" >&2; exit 1; }
    if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"; then
        echo "deps: could not install ${missing[*]}" >&2
        exit 1
    fi
fi

# The report tests read dates in French and in German, the latter also in a locale whose own
# encoding is not UTF-8.
if [[ "$1" == test || "$1" == bench ]]; then
    wanted_locales=("fr_FR.UTF-8 UTF-8" "de_DE.UTF-8 UTF-8" "de_DE ISO-8859-1")
    installed=$(locale -a 2>/dev/null || true)
    generate=0
    for entry in "${wanted_locales[@]}"; do
        name=${entry%% *}
        # locale -a lists "fr_FR.utf8" for fr_FR.UTF-8.
        listed=$(sed 's/\.UTF-8$/.utf8/' <<<"$name")
        if ! grep -qx -- "$listed" <<<"$installed"; then
            generate=1
            if ! grep -qx -- "$entry" /etc/locale.gen; then
                echo "$entry" | as_root tee -a /etc/locale.gen >/dev/null
            fi
        fi
    done
    if ((generate)); then
        echo "deps: generating the locales ${wanted_locales[*]}"
        as_root locale-gen >/dev/null || { echo "deps: locale-gen failed" >&2; exit 1; }
    fi
fi
exit 0
