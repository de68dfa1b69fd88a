#!/usr/bin/env bash
# Builds the Debian package smartfan_<version>_<arch>.deb: configures a build
# tree for /usr with Debian's hardening flags, builds only what the package
# holds, runs cpack and prints the package's path.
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
ls "$build"/smartfan_*.deb
