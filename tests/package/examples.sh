#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a staging root and builds examples/ against it:
# through find_package(libboard), through pkg_check_modules, and with a plain
# compiler line from pkg-config.
#
#   examples.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
stage=$work/stage prefix=/opt/smartfan

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$stage$prefix" -name 'libboard.so' -print -quit)")
[ -n "$libdir" ] || fail "no libboard.so installed"

# The files that name installed paths name the prefix installed to.
grep -qx "prefix=$prefix" "$libdir/pkgconfig/libboard.pc" || fail "libboard.pc: $(head -1 "$libdir/pkgconfig/libboard.pc")"
unit=$(find "$stage" -name smartfan.service -print -quit)
grep -qx "ExecStart=$prefix/sbin/smartfan" "$unit" || fail "smartfan.service: $(grep ExecStart "$unit")"

export PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_PATH=$libdir/pkgconfig
cmake -S "$src/examples" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$stage$prefix" >/dev/null
cmake --build "$work/build"
cc -std=c11 -Wall -Wextra -Werror "$src/examples/board_info.c" $(pkg-config --cflags --libs libboard) \
   -o "$work/build/board_info_cc"

# No hardware is touched: the example decodes a PMBus word.
export LD_LIBRARY_PATH=$libdir
for program in board_info_cmake board_info_pkgconfig board_info_cc; do
    out=$("$work/build/$program" linear 0xf398 0x0000)
    [ "$out" = $'0xf398 230.00\n0x0000 0.00' ] || fail "$program printed: $out"
done
echo "ok"
