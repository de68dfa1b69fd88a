#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks what the Debian packages (built by scripts/package.sh into DEB_DIR)
# hold and what lintian says of them, installs them into a fresh root with
# dpkg, runs the installed programs and the Python package from there, and
# purges them again.
#
#   deb.sh DEB_DIR WORK_DIR
set -euo pipefail
deb_dir=$1 work=$2
rm -rf "$work/root"
mkdir -p "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
package() {
    local found=("$deb_dir/$1"_*.deb)
    [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "no single package $1 in $deb_dir"
    echo "${found[0]}"
}
daemon_deb=$(package smartfan) lib_deb=$(package libboard0) dev_deb=$(package libboard-dev)
python_deb=$(package python3-libboard)
debs=("$daemon_deb" "$lib_deb" "$dev_deb" "$python_deb")
printf 'package: %s\n' "${debs[@]}"

# What each package holds and needs.
holds() {
    local deb=$1
    shift
    local contents f
    contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
    for f in "$@"; do
        grep -qE "^\./$f\$" <<<"$contents" || fail "$(basename "$deb") lacks $f"
    done
    if grep -qE 'boardsim|-sim$' <<<"$contents"; then fail "the simulated board is in $deb"; fi
}
depends_on() {
    local depends
    depends=$(dpkg-deb --field "$1" Depends)
    shift
    for dep in "$@"; do
        grep -qE "(^|, )$dep( |,|\$)" <<<"$depends" || fail "Depends: $depends lacks $dep"
    done
}
lib='usr/lib/[a-z0-9_-]+'
# The unit and the udev rule where systemd and udev look: /lib on Debian 12,
# /usr/lib on later releases.
holds "$daemon_deb" usr/sbin/smartfan usr/sbin/boardctl '(usr/)?lib/systemd/system/smartfan\.service' \
      '(usr/)?lib/systemd/system/smartfan-metrics\.service' '(usr/)?lib/systemd/system/smartfan-metrics\.timer' \
      usr/share/smartfan/smartfan-alerts.yml \
      '(usr/)?lib/udev/rules\.d/60-smartfan\.rules' \
      usr/share/man/man8/smartfan.8.gz usr/share/man/man8/boardctl.8.gz \
      usr/share/bash-completion/completions/boardctl \
      usr/share/doc/smartfan/copyright usr/share/doc/smartfan/changelog.gz
depends_on "$daemon_deb" libboard0 libuv1 libjson-c5
suggests=$(dpkg-deb --field "$daemon_deb" Suggests)
grep -qE "(^|, )prometheus-node-exporter(,|\$)" <<<"$suggests" ||
    fail "Suggests: $suggests lacks prometheus-node-exporter"
# The library's file carries the package's version: libboard.so.0.2.0.
version=$(dpkg-deb --field "$lib_deb" Version)
holds "$lib_deb" "$lib/libboard\.so\.0" "$lib/libboard\.so\.${version//./\\.}" usr/share/doc/libboard0/copyright
holds "$dev_deb" usr/include/board/board.h "$lib/libboard\.so" "$lib/pkgconfig/libboard\.pc" \
      "$lib/cmake/libboard/libboardConfig\.cmake" "$lib/cmake/libboard/libboardTargets\.cmake" \
      usr/share/man/man3/libboard.3.gz usr/share/doc/libboard-dev/copyright
depends_on "$dev_deb" libboard0
holds "$python_deb" usr/lib/python3/dist-packages/libboard/__init__.py \
      usr/lib/python3/dist-packages/libboard/_c.py usr/lib/python3/dist-packages/libboard/_errors.py \
      usr/lib/python3/dist-packages/libboard/_tlvinfo.py \
      usr/share/doc/python3-libboard/copyright usr/share/doc/python3-libboard/changelog.gz
if dpkg-deb --contents "$python_deb" | grep -qE '__pycache__|\.pyc$'; then
    fail "python3-libboard holds byte-compiled files"
fi
[ "$(dpkg-deb --field "$python_deb" Architecture)" = all ] || fail "python3-libboard is not Architecture: all"
# It depends on libboard0 from the version that the library's symbols file
# gives the newest function the module calls, and on Python 3.
unpacked=$work/python3-libboard
rm -rf "$unpacked"
dpkg-deb -x "$python_deb" "$unpacked"
needed=$(dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./symbols |
    PYTHONPATH=$unpacked/usr/lib/python3/dist-packages python3 -B -c '
import re, sys
from libboard import _c
versions = dict(re.findall(r"^ (\w+)@Base (\S+)$", sys.stdin.read(), re.M))
missing = [s for s in _c.SYMBOLS if s not in versions]
if missing:
    sys.exit(f"the module calls what libboard0 does not promise: {missing}")
newest = max((versions[s] for s in _c.SYMBOLS), key=lambda v: tuple(map(int, v.split("."))))
print(f"libboard0 (>= {newest})")')
depends_on "$python_deb" "${needed//[()]/.}" 'python3(:any)?'

# The library's symbols file names every public operation.
dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./symbols | grep -q '^ fanSpeedSet@Base ' ||
    fail "libboard0 has no symbols file naming its operations"
# lintian, pedantic and informational tags included, reports nothing but what
# the packages' overrides explain.
lintian --pedantic --display-info --fail-on error,warning,info,pedantic --tag-display-limit 0 "${debs[@]}" ||
    fail "lintian reports the packages"

# A fresh root: an empty dpkg database. The maintainer scripts run outside it
# with DPKG_ROOT set, so they enable the unit inside the root and start
# nothing.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root=(dpkg --root="$root" --force-script-chrootless --force-not-root --log=/dev/null)
"${dpkg_root[@]}" --force-depends -i "${debs[@]}"
for p in smartfan libboard0 libboard-dev python3-libboard; do
    [ "$(dpkg-query --root="$root" -W -f='${Status}' $p)" = "install ok installed" ] ||
        fail "$p is not installed in the root"
done
# The unit is enabled for the CPLD device, and for nothing else.
wants=$root/etc/systemd/system/dev-cpld.device.wants/smartfan.service
[ -L "$wants" ] || fail "the unit is not enabled for dev-cpld.device in the root"
enabled=$(find "$root/etc" -name smartfan.service ! -path "$wants")
[ -z "$enabled" ] || fail "the unit is enabled for more than the device: $enabled"
# The metrics timer is not enabled; its service writes where the node
# exporter reads, with the installed boardctl.
enabled=$(find "$root/etc" -name 'smartfan-metrics.*')
[ -z "$enabled" ] || fail "the metrics timer is enabled: $enabled"
metrics_unit=$(find "$root/lib/systemd/system" "$root/usr/lib/systemd/system" -name smartfan-metrics.service 2>/dev/null || true)
grep -qx 'ExecStart=/usr/sbin/boardctl health --prometheus --output /var/lib/prometheus/node-exporter/smartfan.prom' \
    "$metrics_unit" || fail "the metrics service runs: $(grep ExecStart "$metrics_unit")"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export LD_LIBRARY_PATH=$root/usr/lib/$multiarch
"$root/usr/sbin/boardctl" --help | grep -q '^Usage: ' || fail "boardctl --help"

# The Python package imports from the root with the root's library (by its
# name, as it loads it on the board): a conversion is the library's, and the
# board's CPLD is the production library's /dev/cpld. As root the import
# leaves byte-compiled files beside the module, which the purge removes.
python_out=$(PYTHONPATH=$root/usr/lib/python3/dist-packages python3 -c '
import errno, libboard
from libboard import _c
print(libboard.linear11(0xF398))
print(_c.library()._name)
try:
    print(libboard.model())
except OSError as e:
    print(errno.errorcode[e.errno], e.strerror)
' 2>&1) || fail "python3 -c 'import libboard ...': $python_out"
maps_root=$(PYTHONPATH=$root/usr/lib/python3/dist-packages python3 -c '
from libboard import _c
_c.library()
print(*{l.split()[-1] for l in open("/proc/self/maps") if "libboard" in l and ".so" in l})')
[ "$maps_root" = "$(readlink -f "$root/usr/lib/$multiarch/libboard.so.0")" ] ||
    fail "the Python package loaded $maps_root, not the root's library"
expected_python=$'230.0\nlibboard.so.0\nENOENT cannot read the fan airflow bits: CPLD register 0x20c: /dev/cpld: No such file or directory'
# Where this machine has a CPLD, what the model is is the machine's.
lines=3
[ ! -e /dev/cpld ] || lines=2
[ "$(head -n $lines <<<"$python_out")" = "$(head -n $lines <<<"$expected_python")" ] ||
    fail "the Python package printed: $python_out"

# Without /dev/cpld the daemon prints its PID and critical error and ends
# with status 0. It takes its lock under /run first: as root it gets a /run
# of its own, so that it leaves nothing in this machine's; elsewhere it may
# only say that it cannot lock.
in_own_run() {
    if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
        unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /run && exec "$@"' sh "$@"
    else
        "$@"
    fi
}
if [ -e /dev/cpld ]; then
    echo "this machine has /dev/cpld: the daemon is not run" >&2
else
    status=0
    in_own_run timeout 20 "$root/usr/sbin/smartfan" >"$work/smartfan.out" 2>"$work/smartfan.err" ||
        status=$?
    [ "$status" -eq 0 ] || fail "smartfan ended with status $status: $(cat "$work/smartfan.err")"
    printf 'PID N\n\r!!! main Critical error to get switch model!!!\n' >"$work/smartfan.expected"
    sed -E '1s/^PID [0-9]+$/PID N/' "$work/smartfan.out" | cmp -s - "$work/smartfan.expected" ||
        fail "smartfan printed: $(cat -A "$work/smartfan.out")"
    if grep -vqE '^smartfan: cannot lock /run/smartfan/smartfan.lock \(.*\): running without the guard against a second smartfan$' \
        "$work/smartfan.err"; then
        fail "smartfan wrote to standard error: $(cat "$work/smartfan.err")"
    fi
fi

# A purge takes the metrics the timer wrote with it.
mkdir -p "$root/var/lib/prometheus/node-exporter"
echo "smartfan_health_report_readable 1" >"$root/var/lib/prometheus/node-exporter/smartfan.prom"
"${dpkg_root[@]}" --purge python3-libboard smartfan libboard-dev libboard0
rmdir "$root/var/lib/prometheus/node-exporter" || fail "purge left: $(ls -A "$root/var/lib/prometheus/node-exporter")"
leftover=$(find "$root" \( -type f -o -type l \) ! -path "$root/var/lib/dpkg/*")
[ -z "$leftover" ] || fail "purge left: $leftover"
[ ! -L "$wants" ] || fail "purge left the unit enabled"
echo "ok"
