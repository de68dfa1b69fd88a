#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that the project needs for one purpose, when
# any is missing. As root it runs apt-get itself; as another user it uses
# sudo, or prints the exact command to run.
#
#   scripts/setup.sh [PURPOSE] [--list]
#
#   run      build and run the daemon on the simulated board (scripts/run.sh)
#   test     build and run every test (scripts/test.sh); the default
#   bench    the benchmarks and their full comparison (bench/compare.sh);
#            --bench means the same
#   package  the Debian packages (scripts/package.sh)
#
# --list prints the purpose's packages, one a line, and changes nothing.
set -euo pipefail

purpose=test
list=false
for arg in "$@"; do
    case $arg in
        run | test | bench | package) purpose=$arg ;;
        --bench) purpose=bench ;;
        --list) list=true ;;
        *) echo "usage: $0 [run|test|bench|package] [--list]" >&2; exit 2 ;;
    esac
done

# What every purpose builds with: the compiler and the libraries the daemon,
# libboard, boardctl and the simulated board are built against.
packages=(cmake ninja-build g++ pkg-config libuv1-dev libjson-c-dev libcli11-dev zlib1g-dev)
case $purpose in
    run) ;;
    test)
        packages+=(libgtest-dev libgmock-dev
                   # The fuzzers: clang and its libFuzzer runtime.
                   clang libclang-rt-dev
                   # The suite on a real kernel: a virtual machine, its user
                   # space and the headers its test module is built against.
                   qemu-system-x86 busybox-static linux-headers-amd64 make kmod cpio
                   # The manual pages' lint (with groff, which man-db brings).
                   mandoc
                   # 'boardctl curves --plot', 'boardsim plot' and their tests.
                   gnuplot-nox
                   # The Debian package: cpack's dependency scan (dpkg-shlibdeps,
                   # file) and lintian.
                   dpkg-dev file lintian
                   # The systemd suite: the virtual machine's Debian root is
                   # built with mmdebstrap.
                   mmdebstrap
                   # The benchmarks, which the test command builds and runs briefly.
                   libbenchmark-dev
                   # The alert rules' tests: promtool, and the way from the
                   # simulated board through the node exporter to Prometheus
                   # (their services are not started: the test runs its own).
                   prometheus prometheus-node-exporter python3
                   # The Python package's tests.
                   python3-pytest) ;;
    bench) packages+=(libbenchmark-dev valgrind strace fancontrol) ;;
    package) packages+=(dpkg-dev file lintian) ;;
esac
if $list; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        sh -c "$1"
    elif command -v sudo >/dev/null 2>&1 && sudo sh -c "$1"; then
        :
    else
        echo "Cannot do this as $(id -un). Run as root:" >&2
        echo "  $1" >&2
        exit 1
    fi
}

# The kernel that the suite boots in a virtual machine: the image that matches
# linux-headers-amd64, unpacked (not installed) where the tests look for it.
unpack_kernel() {
    local version
    version=$(tests/kernel/kernel_version.sh)
    local dir="${SMARTFAN_KERNEL_CACHE:-/var/cache/smartfan/kernel}/$version"
    [ -f "$dir/boot/vmlinuz-$version" ] && return 0
    echo "Unpacking linux-image-$version into $dir" >&2
    as_root "set -e; tmp=\$(mktemp -d); chmod 755 \"\$tmp\"; cd \"\$tmp\"; apt-get download linux-image-$version; \
mkdir -p $dir; dpkg-deb -x linux-image-${version}_*.deb $dir; cd /; rm -rf \"\$tmp\""
}

# The systemd suite's Debian 12 root, built once from Debian's archive and
# cached under a name that changes with its package list.
build_root() {
    tests/systemd/build_root.sh --check >/dev/null 2>&1 && return 0
    echo "Building the systemd suite's Debian root" >&2
    as_root "SMARTFAN_ROOT_CACHE='${SMARTFAN_ROOT_CACHE:-/var/cache/smartfan/debian-root}' $PWD/tests/systemd/build_root.sh >/dev/null"
}

cd "$(dirname "$0")/.."
if [ ${#missing[@]} -gt 0 ]; then
    install="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
    echo "Installing: ${missing[*]}" >&2
    as_root "$install"
    # Installed for the tests only: on a machine run by systemd, the
    # services that Debian starts with them are stopped and disabled again.
    services=()
    for p in "${missing[@]}"; do
        case $p in prometheus | prometheus-node-exporter) services+=("$p.service") ;; esac
    done
    if [ ${#services[@]} -gt 0 ] && [ -d /run/systemd/system ]; then
        echo "Stopping and disabling ${services[*]}: the tests run their own" >&2
        as_root "systemctl disable --now ${services[*]}"
    fi
fi
# The virtual machines of the test suite.
if [ "$purpose" = test ]; then
    unpack_kernel
    build_root
fi
