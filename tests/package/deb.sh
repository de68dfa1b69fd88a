#!/usr/bin/env bash
# Builds the Debian package, checks what it holds and what lintian says of it,
# installs it into a fresh root with dpkg, runs the installed programs from
# there, and purges it again.
#
#   deb.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
rm -rf "$work/root"
mkdir -p "$work"

deb=$("$src/scripts/package.sh" "$work/build")
echo "package: $deb"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# What the package holds and needs.
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
for f in ./usr/sbin/smartfan ./usr/sbin/boardctl ./usr/include/board/board.h \
         ./lib/systemd/system/smartfan.service ./usr/share/man/man8/smartfan.8.gz \
         ./usr/share/man/man8/boardctl.8.gz ./usr/share/man/man3/libboard.3.gz \
         ./usr/share/doc/smartfan/copyright ./usr/share/doc/smartfan/changelog.gz; do
    grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
for pattern in '/libboard\.so\.0$' '/libboard\.so$' '/pkgconfig/libboard\.pc$' \
               '/cmake/libboard/libboardConfig\.cmake$' '/cmake/libboard/libboardTargets\.cmake$'; do
    grep -qE "$pattern" <<<"$contents" || fail "the package lacks a file matching $pattern"
done
if grep -qE 'boardsim|-sim$' <<<"$contents"; then fail "the simulated board is in the package"; fi
depends=$(dpkg-deb --field "$deb" Depends)
for dep in libuv1 libjson-c5; do
    grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends: $depends lacks $dep"
done

# lintian: errors fail, warnings are shown.
lintian --fail-on error --no-tag-display-limit "$deb" || fail "lintian reports errors"

# A fresh root: an empty dpkg database. The maintainer scripts run outside it
# with DPKG_ROOT set, so they enable the unit inside the root and start
# nothing.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root=(dpkg --root="$root" --force-script-chrootless --force-not-root --log=/dev/null)
"${dpkg_root[@]}" --force-depends -i "$deb"
[ "$(dpkg-query --root="$root" -W -f='${Status}' smartfan)" = "install ok installed" ] ||
    fail "smartfan is not installed in the root"
wants=$root/etc/systemd/system/multi-user.target.wants/smartfan.service
[ -L "$wants" ] || fail "the unit is not enabled in the root"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export LD_LIBRARY_PATH=$root/usr/lib/$multiarch
"$root/usr/sbin/boardctl" --help | grep -q '^Usage: ' || fail "boardctl --help"

# Without /dev/cpld the daemon prints its PID and critical error and ends
# with status 0.
if [ -e /dev/cpld ]; then
    echo "this machine has /dev/cpld: the daemon is not run" >&2
else
    status=0
    timeout 20 "$root/usr/sbin/smartfan" >"$work/smartfan.out" 2>"$work/smartfan.err" || status=$?
    [ "$status" -eq 0 ] || fail "smartfan ended with status $status"
    expected=$(printf 'PID [0-9]+\r!!! main Critical error to get switch model!!!')
    [ "$(wc -l <"$work/smartfan.out")" -eq 2 ] && grep -qzE "^${expected}"$'\n$' "$work/smartfan.out" ||
        fail "smartfan printed: $(cat -A "$work/smartfan.out")"
    [ ! -s "$work/smartfan.err" ] || fail "smartfan wrote to standard error: $(cat "$work/smartfan.err")"
fi

"${dpkg_root[@]}" --purge smartfan
[ ! -e "$root/usr/sbin/smartfan" ] || fail "purge left /usr/sbin/smartfan"
[ ! -L "$wants" ] || fail "purge left the unit enabled"
echo "ok"
