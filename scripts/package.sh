#!/usr/bin/env bash
# Builds the Debian packages smartfan, libboard0 and libboard-dev
# (NAME_<version>_<arch>.deb): configures a build tree for /usr with Debian's
# hardening flags, builds only what the packages hold, runs cpack and prints
# the packages' paths.
#
#   scripts/package.sh [BUILD_DIR]      (default: build/package)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/package}

# dpkg-buildflags gives the preprocessor flags apart; CMake has no CPPFLAGS.
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DSMARTFAN_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >&2
cmake --build "$build" --target smartfan boardctl board manual_pages package_changelog >&2
(cd "$build" && cpack -G DEB >&2)

# cpack gives a library package postinst and postrm scripts that call
# ldconfig; the package's ldconfig trigger does that work, so they go.
lib=$(ls "$build"/libboard0_*.deb)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --raw-extract "$lib" "$unpacked/p"
rm -f "$unpacked/p/DEBIAN/postinst" "$unpacked/p/DEBIAN/postrm"
dpkg-deb --root-owner-group --build "$unpacked/p" "$lib" >&2
printf '%s\n' "$build"/smartfan_*.deb "$lib" "$build"/libboard-dev_*.deb
