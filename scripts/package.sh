#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages smartfan, libboard0, libboard-dev and
# python3-libboard (NAME_<version>_<arch>.deb; the last is architecture all):
# configures a build tree for /usr with Debian's hardening flags, builds only
# what the packages hold, runs cpack and prints the packages' paths.
#
#   scripts/package.sh [BUILD_DIR]      (default: build/package)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/package}

# Every hardening feature, immediate binding included. dpkg-buildflags gives
# the preprocessor flags apart (CMake has no CPPFLAGS); the flags are given
# to CMake outright, so that a build tree configured before takes them too.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
      -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
      -DSMARTFAN_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >&2
cmake --build "$build" --target smartfan boardctl board manual_pages package_changelog \
    boardctl_completion >&2
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >&2)

# cpack gives a library package postinst and postrm scripts that call
# ldconfig; the package's ldconfig trigger does that work, so they go.
lib=$(ls "$build"/libboard0_*.deb)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --raw-extract "$lib" "$unpacked/p"
rm -f "$unpacked/p/DEBIAN/postinst" "$unpacked/p/DEBIAN/postrm"
# The library's symbols file: the symbols of contrib/deb/libboard0/symbols
# with the versions they came in, and any new one with this version. A
# symbol that went missing fails the build (the platform boundary and the
# library's internal C++ functions are marked optional there: no program
# may use them). It runs where the package sits, since it looks for debian/.
(cd "$unpacked" && dpkg-gensymbols -q -plibboard0 -v"$(dpkg-deb --field "$lib" Version)" -Pp -c1 \
     -I"$src/contrib/deb/libboard0/symbols" -Op/DEBIAN/symbols) >&2
dpkg-deb --root-owner-group --build "$unpacked/p" "$lib" >&2
printf '%s\n' "$build"/smartfan_*.deb "$lib" "$build"/libboard-dev_*.deb "$build"/python3-libboard_*.deb
