#!/bin/busybox sh
# SPDX-License-Identifier: Apache-2.0
# The virtual machine's init: sets up the kernel interfaces the board library
# uses, runs /scenario.sh between markers on the console and powers off.
#
# The chips are the kernel's i2c-stub (stub_nodes.sh), one adapter with a chip
# at each board address; the device nodes of all the board's buses lead to
# it, so the library opens the paths it always opens. /dev/cpld and the health
# attribute come from the test module cpld_sim, which the scenario loads
# (load_cpld AIRFLOW) when it wants the CPLD there.
/bin/busybox mkdir -p /usr/bin
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

. /stub_nodes.sh
while read -r m; do
    case $m in
    i2c-stub) insmod /modules/$m.ko chip_addr=$STUB_CHIPS functionality=$STUB_FUNCTIONALITY ;;
    *) insmod /modules/$m.ko ;;
    esac
done </modules/order
mount -t configfs configfs /sys/kernel/config
ip link set lo up

stub_nodes

load_cpld() {
    insmod /modules/cpld_sim.ko airflow="$1"
}

# Prints FILE's bytes as hex lines under the heading "@@ NAME".
emit() {
    echo "@@ $1"
    od -An -v -tx1 "$2"
}

echo "==== scenario begin ===="
. /scenario.sh
echo "==== scenario end ===="
poweroff -f
