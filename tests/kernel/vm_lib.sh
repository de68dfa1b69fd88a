# SPDX-License-Identifier: Apache-2.0
# Pieces shared by the suites that boot Debian's kernel in a virtual machine,
# sourced by their scripts, which define fail MESSAGE: the kernel from the
# cache with its headers, the test module built against them, and kernel
# modules with what they depend on.

vm_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Sets release, vmlinuz, moddir (the kernel's modules) and headers, and
# checks the tools every boot needs.
vm_kernel() {
    release=$("$vm_here/kernel_version.sh") || fail "no kernel headers: run scripts/setup.sh"
    local kernel_root="${SMARTFAN_KERNEL_CACHE:-/var/cache/smartfan/kernel}/$release"
    vmlinuz="$kernel_root/boot/vmlinuz-$release"
    moddir="$kernel_root/lib/modules/$release"
    headers="/usr/src/linux-headers-$release"
    [ -f "$vmlinuz" ] || fail "kernel image $vmlinuz missing: run scripts/setup.sh"
    [ -d "$headers" ] || fail "kernel headers $headers missing: run scripts/setup.sh"
    local tool
    for tool in qemu-system-x86_64 cpio modinfo make; do
        command -v "$tool" >/dev/null || fail "$tool missing: run scripts/setup.sh"
    done
}

# Builds the test module cpld_sim against the headers of exactly the kernel
# booted, in WORK/cpld_sim unless it is there and newer than its source;
# prints the module's path.
vm_test_module() {
    local src="$1/cpld_sim"
    if [ ! -f "$src/cpld_sim.ko" ] || [ "$vm_here/cpld_sim/cpld_sim.c" -nt "$src/cpld_sim.ko" ]; then
        rm -rf "$src"
        cp -r "$vm_here/cpld_sim" "$src"
        make -s -C "$headers" M="$src" modules >"$1/module-build.log" 2>&1 ||
            fail "building the test module failed: $(tail -5 "$1/module-build.log")"
    fi
    local vermagic
    vermagic=$(modinfo -F vermagic "$src/cpld_sim.ko")
    [ "${vermagic%% *}" = "$release" ] ||
        fail "the test module's vermagic '$vermagic' does not match the kernel $release"
    echo "$src/cpld_sim.ko"
}

# Prints the files of the kernel's modules NAME..., each after the modules it
# depends on, each once.
vm_modules() {
    local -A seen=()
    _vm_module() {
        [ -n "${seen[$1]:-}" ] && return 0
        seen[$1]=1
        local file dep
        file=$(find "$moddir/kernel" -name "$1.ko" -o -name "$1.ko.xz" | head -1)
        [ -n "$file" ] || fail "module $1 not found under $moddir/kernel"
        for dep in $(modinfo -F depends "$file" | tr ',' ' '); do
            _vm_module "$dep"
        done
        echo "$file"
    }
    local name
    for name in "$@"; do _vm_module "$name"; done
}
