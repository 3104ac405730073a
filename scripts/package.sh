#!/usr/bin/env bash
# Builds the Debian package pelorin_VERSION_ARCH.deb at the top of the clone, from a copy of the
# working tree in build-deb/ (dpkg-buildpackage writes beside the source it builds).
# Installs what is missing first.
#   scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/deps.sh package

# The package's version is the program's, with the Debian revision after it.
version=$(dpkg-parsechangelog -S Version)
program_version=$(sed -n 's/^set(PELORIN_DISPLAY_VERSION "\(.*\)")$/\1/p' CMakeLists.txt)
if [[ "${version%-*}" != "$program_version" ]]; then
    echo "package: debian/changelog says $version, the program is $program_version" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
deb=pelorin_${version}_${arch}.deb

work=${PELORIN_PACKAGE_BUILD_DIR:-build-deb}
source=$work/pelorin-${version%-*}
rm -rf "$work"
mkdir -p "$source"
# The working tree as it is, without build folders, packages or Git's data.
tar --exclude='./build*' --exclude='./.git' --exclude='./*.deb' --exclude='./out' -cf - . |
    tar -xf - -C "$source"

(cd "$source" && dpkg-buildpackage -b -us -uc -j"${PELORIN_JOBS:-$(nproc)}")
cp "$work/$deb" "$root/$deb"
echo "package: $root/$deb"
