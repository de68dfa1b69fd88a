#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Boots Debian's kernel in qemu-system-x86_64 (TCG: no KVM, no disk, no
# network) with a Debian 12 root whose init is systemd (build_root.sh), adds
# the four packages of this build, the test module cpld_sim and the kernel
# modules of the chips, and runs lifecycle.sh in the machine: the packages
# installed with dpkg, the service started by its device, confined, stopped,
# restarted, and purged. The machine prints one line per check on its second
# serial port; they go to standard output, everything the console showed to
# WORK/console.log.
#
#   run_systemd_vm.sh WORK DEB_DIR     (the .deb files of smartfan, libboard0,
#                                       libboard-dev and python3-libboard)
#
# Exit status 0 when every check passed; otherwise the failed checks or the
# reason on standard error and status 1.
set -euo pipefail

fail() {
    echo "systemd suite: $*" >&2
    exit 1
}

[ $# -eq 2 ] || fail "usage: run_systemd_vm.sh WORK DEB_DIR"
work=$1 deb_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
started=$(date +%s)

. "$here/../kernel/vm_lib.sh"
vm_kernel
base=$("$here/build_root.sh" --check 2>&1) || fail "$base"
debs=()
for p in smartfan libboard0 libboard-dev python3-libboard; do
    found=("$deb_dir/${p}_"*.deb)
    [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] ||
        fail "no single package $p in $deb_dir (scripts/package.sh builds them)"
    debs+=("${found[0]}")
done
command -v depmod >/dev/null || fail "depmod (kmod) missing: run scripts/setup.sh"

mkdir -p "$work"
module=$(vm_test_module "$work")

# What this run adds to the root, as a second archive that the kernel
# unpacks over the first.
overlay="$work/overlay"
rm -rf "$overlay"
mkdir -p "$overlay/vmtest/debs" "$overlay/usr/lib/modules/$release/extra" \
         "$overlay/etc/systemd/system/multi-user.target.wants"
cp "${debs[@]}" "$overlay/vmtest/debs/"
install -m 755 "$here/lifecycle.sh" "$overlay/vmtest/lifecycle.sh"
cp "$here/../kernel/stub_nodes.sh" "$overlay/vmtest/stub_nodes.sh"
cc -static -O2 -o "$overlay/vmtest/udp_sink" "$here/../kernel/udp_sink.c" || fail "cannot build udp_sink"
cat >"$overlay/etc/systemd/system/vmtest.service" <<'UNIT'
[Unit]
Description=The packages' life cycle under systemd
After=basic.target

[Service]
Type=simple
ExecStart=/vmtest/lifecycle.sh
StandardOutput=tty
StandardError=tty
TTYPath=/dev/ttyS1
ExecStopPost=/bin/systemctl poweroff --force --force
UNIT
ln -s ../vmtest.service "$overlay/etc/systemd/system/multi-user.target.wants/vmtest.service"

# The kernel modules, where modprobe finds them. (/lib is a link to usr/lib
# in the root; a directory of that name here would replace it.)
mods="$overlay/usr/lib/modules/$release"
while read -r file; do
    dest="$mods/${file#"$moddir/"}"
    mkdir -p "$(dirname "$dest")"
    cp "$file" "$dest"
done < <(vm_modules configfs i2c-dev i2c-stub)
cp "$module" "$mods/extra/cpld_sim.ko"
cp "$moddir"/modules.order "$moddir"/modules.builtin* "$mods/"
depmod -b "$overlay/usr" "$release" || fail "depmod failed"

(cd "$overlay" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/overlay.cpio.gz"
cat "$base" "$work/overlay.cpio.gz" >"$work/initrd.cpio.gz"

console="$work/console.log" results="$work/results"
rm -f "$results"
status=0
timeout 600 qemu-system-x86_64 -nographic -no-reboot -m 1024M -accel tcg -nic none \
    -kernel "$vmlinuz" -initrd "$work/initrd.cpio.gz" \
    -serial "file:$console" -serial "file:$results" -monitor none \
    -append 'console=ttyS0 panic=-1 quiet loglevel=3 systemd.show_status=false no_timer_check' \
    </dev/null >"$work/qemu.log" 2>&1 || status=$?
rm -f "$work/initrd.cpio.gz"
[ $status -eq 124 ] && fail "the virtual machine did not power off within 600 s; see $console and $results"
[ $status -eq 0 ] || fail "qemu-system-x86_64 ended with status $status: $(tail -5 "$work/qemu.log")"

tr -d '\r' <"$results" >"$results.txt"
cat "$results.txt"
echo "machine run: $(($(date +%s) - started)) s"
grep -q '^==== end ====$' "$results.txt" ||
    fail "the checks did not run to their end; see $console: $(tail -5 "$console" | tr -d '\r')"
if grep -q '^not ok' "$results.txt"; then
    fail "$(grep -c '^not ok' "$results.txt") checks failed: $(grep '^not ok' "$results.txt")"
fi
