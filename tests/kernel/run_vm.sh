#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Boots Debian's kernel in qemu-system-x86_64 (TCG: no KVM, no disk, no
# network) with an initramfs holding busybox, the production smartfan and
# boardctl with the libraries they load, i2c-dev, i2c-stub, configfs and the
# test module cpld_sim, and runs one scenario script in it. The scenario's
# results, which it prints between markers on the serial console, go to
# standard output; everything else the machine printed goes to WORK/console.log.
#
#   run_vm.sh WORK SCENARIO SMARTFAN BOARDCTL
#
# Exit status 0 when the machine ran the scenario to its end; otherwise the
# reason on standard error and status 1.
set -euo pipefail

fail() {
    echo "kernel suite: $*" >&2
    exit 1
}

[ $# -eq 4 ] || fail "usage: run_vm.sh WORK SCENARIO SMARTFAN BOARDCTL"
work=$1 scenario=$2 smartfan=$3 boardctl=$4
here=$(cd "$(dirname "$0")" && pwd)

. "$here/vm_lib.sh"
vm_kernel
busybox=/bin/busybox
[ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 ||
    fail "$busybox is not the static busybox: install busybox-static (scripts/setup.sh)"
for f in "$scenario" "$smartfan" "$boardctl"; do
    [ -f "$f" ] || fail "$f missing"
done

mkdir -p "$work"

module=$(vm_test_module "$work")

# The initramfs.
root="$work/root"
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,usr/sbin,dev,proc,sys,tmp,run,modules,etc}
cp "$busybox" "$root/bin/busybox"
cp "$here/init.sh" "$root/init"
cp "$here/stub_nodes.sh" "$root/stub_nodes.sh"
cp "$scenario" "$root/scenario.sh"
chmod 755 "$root/init" "$root/scenario.sh"
cp "$smartfan" "$root/usr/sbin/smartfan"
cp "$boardctl" "$root/usr/sbin/boardctl"

# The shared libraries the programs load, at the paths ldd names.
for program in "$smartfan" "$boardctl"; do
    ldd "$program" | while read -r line; do
        case $line in
        *"not found"*) fail "$program: $line" ;;
        *"=> /"*) lib=${line#*=> }; lib=${lib%% (*} ;;
        /*) lib=${line%% (*} ;;
        *) continue ;;
        esac
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
done

# Kernel modules in the order they load: each after what it depends on.
vm_modules configfs i2c-dev i2c-stub >"$work/module-files"
: >"$root/modules/order"
while read -r file; do
    name=$(basename "$file")
    name=${name%.xz}
    name=${name%.ko}
    case $file in
    *.xz) xz -dc "$file" >"$root/modules/$name.ko" ;;
    *) cp "$file" "$root/modules/$name.ko" ;;
    esac
    echo "$name" >>"$root/modules/order"
done <"$work/module-files"
cp "$module" "$root/modules/cpld_sim.ko"

# A heartbeat receiver for inside the machine (busybox has no UDP listener).
cc -static -O2 -o "$root/bin/udp_sink" "$here/udp_sink.c" || fail "cannot build udp_sink"

initrd="$work/initrd.cpio.gz"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd"

console="$work/console.log"
status=0
timeout 300 qemu-system-x86_64 -nographic -no-reboot -m 256M -accel tcg \
    -kernel "$vmlinuz" -initrd "$initrd" \
    -append 'console=ttyS0 panic=-1 quiet loglevel=1 no_timer_check' </dev/null >"$console" 2>&1 || status=$?
[ $status -eq 124 ] && fail "the virtual machine did not power off within 300 s; see $console"
[ $status -eq 0 ] || fail "qemu-system-x86_64 ended with status $status: $(tail -5 "$console")"

tr -d '\r' <"$console" | sed -n '/==== scenario begin ====$/,/^==== scenario end ====$/p' >"$work/results"
grep -q '^==== scenario end ====$' "$work/results" ||
    fail "the scenario did not run to its end; see $console: $(tail -5 "$console" | tr -d '\r')"
sed '1d;$d' "$work/results"
