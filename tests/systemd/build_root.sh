#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the virtual machine's root for the systemd suite once and prints the
# path of the cached image: a minimal Debian 12 with systemd, udev and the
# libraries the packages need (root-packages beside this script), made with
# mmdebstrap and packed as a compressed cpio archive for the kernel to unpack
# as its initramfs. The cache entry is named after a digest of the package
# list and of this script, so changing either builds a new root.
#
#   build_root.sh [--check]
#
# --check builds nothing: it prints the path when the root is cached and
# fails otherwise. The cache is SMARTFAN_ROOT_CACHE, by default
# /var/cache/smartfan/debian-root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${SMARTFAN_ROOT_CACHE:-/var/cache/smartfan/debian-root}
key=$(cat "$here/root-packages" "$here/build_root.sh" | sha256sum | cut -c1-16)
image=$cache/$key/root.cpio.gz

if [ -f "$image" ]; then
    echo "$image"
    exit 0
fi
if [ "${1:-}" = --check ]; then
    echo "the virtual machine's root $image is not built: run scripts/setup.sh" >&2
    exit 1
fi
command -v mmdebstrap >/dev/null || { echo "mmdebstrap missing: run scripts/setup.sh" >&2; exit 1; }
command -v cpio >/dev/null || { echo "cpio missing: run scripts/setup.sh" >&2; exit 1; }

packages=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/root-packages" | paste -sd, -)
mkdir -p "$cache"
tmp=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Manual pages, documentation and translations are left out of the base
# system (the dpkg filter is taken out again, so that the packages under
# test install whole). The kernel starts /init. The machine has a fixed
# identity, so that nothing asks for one at boot, and nothing asks for a
# login on the consoles.
mmdebstrap --variant=essential --include="$packages" \
    --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    --customize-hook='rm -f "$1/etc/dpkg/dpkg.cfg.d/99mmdebstrap"' \
    --customize-hook='ln -s /lib/systemd/systemd "$1/init"' \
    --customize-hook='echo smartfan-vm >"$1/etc/hostname"' \
    --customize-hook='echo 5ea7f0e5ea7f0e5ea7f0e5ea7f0e5ea7 >"$1/etc/machine-id"' \
    --customize-hook='systemctl --root="$1" mask getty.target systemd-firstboot.service \
        systemd-timesyncd.service systemd-networkd.service systemd-resolved.service' \
    bookworm "$tmp/root" >&2

(cd "$tmp/root" && find . -print0 | cpio --null -o -H newc --quiet | gzip -6) >"$tmp/root.cpio.gz"
mkdir -p "$cache/$key"
mv "$tmp/root.cpio.gz" "$image"
echo "$image"
