#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs in the virtual machine under systemd (run_systemd_vm.sh): installs the
# packages in /vmtest/debs with dpkg and takes the service through its life:
# no CPLD, the CPLD driver loaded, one daemon at a time, confinement, the
# metrics timer, stop, a
# bare signal 10, the driver removed and loaded again, boardctl, the Python
# package, purge. Prints "ok - CHECK" or
# "not ok - CHECK" (with what was seen) for each check, and "==== end ===="
# when it got through; the machine powers off when it ends.
set -u

UNIT=smartfan.service
HEALTH=/sys/kernel/config/platform/hw_info/health
AIRFLOW=0x07 # KVR-T5210BR
# The chips: the kernel's i2c-stub, behind the nodes of the board's buses.
. /vmtest/stub_nodes.sh

failed=0
ok() { echo "ok - $1"; }
not_ok() {
    echo "not ok - $1${2:+: $2}"
    failed=1
}
# check NAME COMMAND...: ok when the command succeeds.
check() {
    name=$1
    shift
    if "$@"; then ok "$name"; else not_ok "$name"; fi
}
# expect NAME EXPECTED SEEN
expect() {
    if [ "$2" = "$3" ]; then ok "$1"; else not_ok "$1" "expected '$2', saw '$3'"; fi
}
# until_true SECONDS COMMAND...: polls every 0.2 s.
until_true() {
    end=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$end" ] || return 1
        sleep 0.2
    done
}
prop() { systemctl show -P "$1" "$UNIT"; }
is_active() { [ "$(prop ActiveState)" = active ]; }
is_inactive() { [ "$(prop ActiveState)" = inactive ]; }
main_pid() { prop MainPID; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
journal_of() { journalctl -q -o cat _SYSTEMD_UNIT="$UNIT" _PID="$1"; }

# The heartbeat of process PID as udp_sink prints it: the PID's four bytes,
# least significant first, and twelve zero bytes.
heartbeat_hex() {
    printf '%08x' "$1" | sed -E 's/(..)(..)(..)(..)/\4\3\2\1/'
    printf '%024d\n' 0
}
heartbeat_from() { grep -qx "$(heartbeat_hex "$1")" /tmp/heartbeats; }
health_written() { [ -s "$HEALTH" ] && head -c 1 "$HEALTH" | grep -q '{'; }
# The daemon runs, under a PID systemd names, with both banners in the
# journal: it got through start-up.
daemon_up() {
    is_active && pid=$(main_pid) && [ "$pid" -gt 0 ] &&
        journal_of "$pid" | grep -q "System Health Status thread will start event loop" &&
        journal_of "$pid" | grep -q "Fan Control Algorithm thread will start event loop"
}
# No start job waits for the unit, and it stays inactive over twice its
# restart pause, without a restart.
waits_to_restart() { [ "$(prop SubState)" = auto-restart ]; }
restarted_from() {
    now_pid=$(main_pid)
    [ "$now_pid" != 0 ] && [ "$now_pid" != "$1" ]
}
stays_down() {
    restarts=$(prop NRestarts)
    sleep 11
    is_inactive && [ "$(prop NRestarts)" = "$restarts" ] &&
        ! systemctl list-jobs --no-legend | grep -q "$UNIT"
}

exec 2>&1
echo "==== begin ===="
timeout 120 systemctl is-system-running --wait >/tmp/system-state
echo "# system $(cat /tmp/system-state) after $(cut -d' ' -f1 /proc/uptime) s"
systemctl --failed --no-legend --plain | sed 's/^/# failed unit: /'

# Packages: installed on a machine without the CPLD.
check "no /dev/cpld before the driver is loaded" test ! -e /dev/cpld
dpkg -i /vmtest/debs/*.deb >/tmp/dpkg.out 2>&1
status=$?
if [ $status -eq 0 ]; then ok "dpkg installs the four packages"; else not_ok "dpkg -i" "$(cat /tmp/dpkg.out)"; fi
mkdir -p /tmp/files
for p in smartfan libboard0 libboard-dev python3-libboard; do
    dpkg -L "$p" >/tmp/files/$p
done

# 1. Without /dev/cpld nothing starts and nothing restarts.
check "without /dev/cpld the unit is loaded" test "$(prop LoadState)" = loaded
expect "the unit is enabled for the CPLD device" enabled "$(systemctl is-enabled $UNIT)"
check "dev-cpld.device wants the unit" sh -c "systemctl show -P Wants dev-cpld.device | grep -qw $UNIT"
check "without /dev/cpld the service stays inactive, no start job, no restart" stays_down
expect "without /dev/cpld the daemon never ran" "" "$(journalctl -q -o cat _SYSTEMD_UNIT=$UNIT)"

# 2. The CPLD driver loaded: the service starts by itself and does its work.
modprobe i2c-dev
modprobe i2c-stub chip_addr=$STUB_CHIPS functionality=$STUB_FUNCTIONALITY
stub_nodes
/vmtest/udp_sink 11000 100000 900 >/tmp/heartbeats &
sink=$!
loaded=$(now)
modprobe cpld_sim airflow=$AIRFLOW
if until_true 60 daemon_up; then
    ok "the CPLD driver loaded, systemd starts the daemon by itself ($(elapsed "$loaded" "$(now)") s)"
else
    not_ok "the daemon started by the device" "$(systemctl status --no-pager $UNIT 2>&1)"
fi
pid=$(main_pid)
check "the journal has the daemon's PID line" sh -c "journalctl -q -o cat _SYSTEMD_UNIT=$UNIT _PID=$pid | grep -qx 'PID $pid'"
check "a health document appears in the configfs attribute" until_true 30 health_written
check "heartbeats carrying the daemon's PID arrive on 127.0.0.1:11000" until_true 30 heartbeat_from "$pid"
# Start-up wrote the duty to the three fan modules' PWM registers, which the
# stub starts at zero.
fans_written() {
    for reg in 0x60 0x40 0x30; do
        value=$(boardctl smbus get 23 0x4d $reg) || return 1
        case $value in
        0x00) return 1 ;;
        0x[0-9a-f][0-9a-f]) ;;
        *) return 1 ;;
        esac
    done
}
check "start-up wrote the fan modules' duty" fans_written
echo "# health: $(cat $HEALTH)"

# One daemon at a time: the service's daemon holds the lock in its runtime
# directory, and a second one started beside it ends at once.
LOCK=/run/smartfan/smartfan.lock
expect "the daemon's PID is in $LOCK" "$pid" "$(cat $LOCK 2>&1)"
check "the daemon holds the lock on $LOCK" sh -c "! flock -n -s $LOCK true"
timeout -s USR1 20 /usr/sbin/smartfan --help >/tmp/second.out 2>/tmp/second.err
expect "a second smartfan beside the service ends with status 1" 1 "$?"
expect "the second smartfan names the one that runs" \
    "smartfan: another smartfan is running (PID $pid): this one ends" "$(cat /tmp/second.err)"
check "the service's daemon runs on" sh -c "[ \"\$(systemctl show -P MainPID $UNIT)\" = $pid ]"

# 3. Confinement, as the kernel holds it on the running daemon.
status_field() { sed -n "s/^$1:[[:space:]]*//p" "/proc/$pid/status"; }
expect "no capability in the bounding set" 0000000000000000 "$(status_field CapBnd)"
expect "no effective capability" 0000000000000000 "$(status_field CapEff)"
expect "no_new_privs" 1 "$(status_field NoNewPrivs)"
expect "seccomp filter on" 2 "$(status_field Seccomp)"
# The probe runs in the service's cgroup (its device rules) and its mount
# namespace (its view of the file system).
cgroup=/sys/fs/cgroup$(prop ControlGroup)
probe() {
    sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec nsenter -t "$1" -m -- sh -c "$2"' probe "$cgroup" "$pid" "$1"
}
writable_mounts=$(probe "awk '\$6 ~ /(^|,)rw(,|\$)/ { print \$5 }' /proc/self/mountinfo | sort | tr '\n' ' '")
echo "# mounts writable to the daemon: $writable_mounts"
unexpected=
for m in $writable_mounts; do
    case $m in
    /sys/kernel/config/platform/hw_info | /run/smartfan) ;;
    # Its process files: /proc/sys is read-only (ProtectKernelTunables) and
    # the other processes are hidden (ProtectProc).
    /proc) ;;
    *) unexpected="$unexpected $m" ;;
    esac
done
expect "the file system is read-only to the daemon but the attribute and /run/smartfan" "" "$unexpected"
for path in / /etc /usr /var/lib /tmp /run /run/systemd /dev /dev/shm /sys/kernel/config \
    /sys/kernel/config/platform /sys/class; do
    check "$path is read-only to the daemon" probe "! test -w $path"
done
check "the health attribute is writable to the daemon" probe "test -w $HEALTH"
check "/root is hidden from the daemon" probe 'test -z "$(ls -A /root)"'
check "/dev/cpld opens for reading and writing" probe "true <>/dev/cpld"
check "an i2c-dev bus node opens for reading and writing" probe "true <>/dev/i2c-23"
# The probe has every capability: only the unit's device rules refuse these.
for dev in /dev/mem /dev/port /dev/kmsg /dev/tty0 /dev/loop-control /dev/vcs; do
    [ -e "$dev" ] || continue
    check "$dev is refused" probe "! true 2>/dev/null <$dev"
done
sorted() { tr ' ' '\n' | sort | tr '\n' ' '; }
expect "IP traffic denied to every address" "0.0.0.0/0 ::/0 " "$(prop IPAddressDeny | sorted)"
expect "IP traffic allowed to and from loopback only" "127.0.0.0/8 ::1/128 " "$(prop IPAddressAllow | sorted)"
expect "address families: Unix and IPv4" "AF_INET AF_UNIX " "$(prop RestrictAddressFamilies | sorted)"
systemd-analyze security --no-pager $UNIT >/tmp/security 2>&1
score=$(sed -n 's/.*Overall exposure level for smartfan.service: \([0-9.]*\).*/\1/p' /tmp/security)
if [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
    ok "systemd-analyze security: exposure $score (at most 2.0)"
else
    not_ok "systemd-analyze security: exposure at most 2.0" "$(cat /tmp/security)"
fi
check "the daemon still runs confined" is_active

# 3b. The metrics timer: installed, not enabled; enabled, it writes the
# health report as gauges into the node exporter's directory (made here as
# prometheus-node-exporter makes it), confined.
METRICS=smartfan-metrics
TEXTFILE=/var/lib/prometheus/node-exporter/smartfan.prom
expect "the metrics timer is installed" loaded "$(systemctl show -P LoadState $METRICS.timer)"
expect "the metrics timer is not enabled" disabled "$(systemctl is-enabled $METRICS.timer)"
check "the metrics timer does not run" test "$(systemctl show -P ActiveState $METRICS.timer)" = inactive
mkdir -p /var/lib/prometheus/node-exporter
systemctl enable --now $METRICS.timer >/tmp/enable.out 2>&1 || not_ok "systemctl enable --now $METRICS.timer" "$(cat /tmp/enable.out)"
# The report's time, as the gauge gives it, within 15 s of now.
fresh_textfile() {
    [ -f $TEXTFILE ] && grep -qx 'smartfan_health_report_readable 1' $TEXTFILE &&
        stamp=$(sed -n 's/^smartfan_health_report_timestamp_seconds \([0-9]*\)\..*/\1/p' $TEXTFILE) &&
        [ -n "$stamp" ] && [ $(($(date +%s) - stamp)) -le 15 ]
}
check "enabled, the timer writes the gauges with a fresh report" until_true 30 fresh_textfile
first=$(stat -c %Y $TEXTFILE)
rewritten() { [ "$(stat -c %Y $TEXTFILE)" != "$first" ]; }
check "the timer writes them again 15 s later" until_true 30 rewritten
expect "the service's last run succeeded" success "$(systemctl show -P Result $METRICS.service)"
expect "the textfile is mode 0644" 644 "$(stat -c %a $TEXTFILE)"
expect "no temporary file is left beside it" smartfan.prom "$(ls -A /var/lib/prometheus/node-exporter)"
check "the gauges name every fan" sh -c "[ \$(grep -c '^smartfan_fan_status{' $TEXTFILE) -eq 5 ]"
echo "# gauges: $(grep -v '^#' $TEXTFILE | tr '\n' ' ')"
systemd-analyze security --no-pager $METRICS.service >/tmp/security-metrics 2>&1
score=$(sed -n "s/.*Overall exposure level for $METRICS.service: \([0-9.]*\).*/\1/p" /tmp/security-metrics)
if [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 1.5) }'; then
    ok "systemd-analyze security: the metrics service's exposure $score (at most 1.5)"
else
    not_ok "systemd-analyze security of the metrics service: at most 1.5" "$(cat /tmp/security-metrics)"
fi

# 4. systemctl stop: signal 10, status 0, three lines, no restart.
restarts=$(prop NRestarts)
systemctl stop $UNIT
expect "systemctl stop: the daemon ends with status 0" "exited 0 success" \
    "$(prop ExecMainCode | sed 's/^1$/exited/') $(prop ExecMainStatus) $(prop Result)"
journalctl --sync
expect "systemctl stop: one 'Signal received: 10' line from each thread" 3 \
    "$(journal_of "$pid" | grep -cx 'Signal received: 10')"
check "after systemctl stop the service stays down" stays_down
# The report goes stale: the metrics service says so and fails; its gauges
# keep the report's time.
stale_run() {
    [ "$(systemctl show -P Result $METRICS.service)" = exit-code ] &&
        journalctl -q -o cat -u $METRICS.service | grep -q 'the daemon may not be running'
}
check "the daemon stopped: the metrics service calls the report stale and fails" until_true 40 stale_run
check "the daemon stopped: the gauges still say the report was read" grep -qx 'smartfan_health_report_readable 1' $TEXTFILE

# 5. A bare signal 10: the unit brings the daemon back after RestartSec.
systemctl start $UNIT
until_true 30 daemon_up
old=$(main_pid)
restarts=$(prop NRestarts)
killed=$(now)
kill -USR1 "$old"
check "after a bare signal 10 the unit waits to restart" until_true 10 waits_to_restart
if until_true 30 restarted_from "$old"; then
    back=$(elapsed "$killed" "$(now)")
    check "the daemon is back after RestartSec=5 ($back s)" awk -v t="$back" 'BEGIN { exit !(t >= 5 && t < 30) }'
else
    not_ok "the daemon back after a bare signal 10" "$(systemctl status --no-pager $UNIT 2>&1)"
fi
expect "one restart counted" $((restarts + 1)) "$(prop NRestarts)"
check "the restarted daemon runs" until_true 30 daemon_up

# 6. The driver removed: the service stops with its device; loaded again: it
# comes back by itself and writes to the new attribute.
pid=$(main_pid)
# configfs holds the module while the daemon has the attribute open.
until_true 20 modprobe -r cpld_sim 2>/dev/null
check "the driver removed: /dev/cpld is gone" test ! -e /dev/cpld
check "the driver removed: the service stops with its device" until_true 30 is_inactive
check "the driver removed: the service stays down" stays_down
modprobe cpld_sim airflow=$AIRFLOW
check "the driver loaded again: the daemon comes back by itself" until_true 60 daemon_up
pid=$(main_pid)
check "the daemon writes its health document to the new attribute" until_true 30 health_written
check "heartbeats carry the new daemon's PID" until_true 30 heartbeat_from "$pid"

# 7. boardctl from the package.
# prints NAME PATTERN COMMAND...: the command ends with status 0 and prints
# a line matching the pattern.
prints() {
    name=$1 pattern=$2
    shift 2
    "$@" >/tmp/out 2>&1
    status=$?
    if [ $status -eq 0 ] && grep -q "$pattern" /tmp/out; then
        ok "$name"
    else
        not_ok "$name" "status $status: $(cat /tmp/out)"
    fi
}
prints "boardctl model reads the airflow register" 'KVR-T5210BR$' boardctl model
prints "boardctl health shows the daemon's report" '^Q7001 ' boardctl health
prints "boardctl fan set warns that the daemon writes the duty again" \
    "^Warning: smartfan (PID $(main_pid)) is running" boardctl fan set 0 60 -y

# 7b. The Python package, with the production library: what it reads is what
# boardctl reads.
prints "python3: import libboard; libboard.model() through the production library" 'KVR-T5210BR$' \
    python3 -c 'import libboard; print(libboard.model())'
for reg in 0x20c 0x204 0x234 0x102; do
    expect "python3: libboard.cpld_read($reg) reads what boardctl cpld read $reg reads" \
        "$(boardctl cpld read $reg 2>&1)" \
        "$(python3 -c "import libboard; print(f'0x{libboard.cpld_read($reg):02x}')" 2>&1)"
done
expect "python3: the sensors' temperatures as boardctl temp shows them" \
    "$(boardctl temp --json | python3 -c 'import json, sys; print([(t["name"], t["temp_c"]) for t in json.load(sys.stdin)])' 2>&1)" \
    "$(python3 -c 'import libboard; print([(s.name, s.temp) for s in libboard.sensors()])' 2>&1)"
check "python3: the module was byte-compiled on installation" \
    sh -c 'ls /usr/lib/python3/dist-packages/libboard/__pycache__/__init__.*.pyc >/dev/null'
python3 -c 'import libboard; libboard.cpld_read(0x10000)' >/tmp/out 2>&1
expect "python3: a register out of range is refused before any request" \
    "ValueError: reg: 0x10000 is not a number from 0 to 0xffff" "$(tail -n 1 /tmp/out)"

# On the switch: an upgrade runs the new daemon, a removal stops it, an
# installation where /dev/cpld is already there starts it.
pid=$(main_pid)
dpkg -i /vmtest/debs/smartfan_*.deb >/tmp/dpkg.out 2>&1 || not_ok "dpkg -i again" "$(cat /tmp/dpkg.out)"
check "an upgrade restarts the daemon" until_true 60 restarted_from "$pid"
check "the upgraded daemon runs" until_true 30 daemon_up
dpkg -r smartfan >/tmp/dpkg.out 2>&1 || not_ok "dpkg -r smartfan" "$(cat /tmp/dpkg.out)"
expect "removed: the daemon is stopped, the unit masked until it comes back" "inactive masked" \
    "$(prop ActiveState) $(prop LoadState)"
check "removed: nothing restarts" stays_down
dpkg -i /vmtest/debs/smartfan_*.deb >/tmp/dpkg.out 2>&1 || not_ok "dpkg -i after removal" "$(cat /tmp/dpkg.out)"
check "installed where /dev/cpld is there: the daemon starts" until_true 60 daemon_up

# 8. Purge: the daemon stops, and nothing of the packages stays.
dpkg --purge python3-libboard smartfan libboard-dev libboard0 >/tmp/dpkg.out 2>&1
status=$?
if [ $status -eq 0 ]; then ok "dpkg --purge of the four packages"; else not_ok "dpkg --purge" "$(cat /tmp/dpkg.out)"; fi
check "purged: no daemon process" sh -c "! ls -l /proc/[0-9]*/exe 2>/dev/null | grep -q /usr/sbin/smartfan"
left=$(cat /tmp/files/* | while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done)
expect "purged: no file of the packages stays" "" "$left"
left=$(find /etc /usr/lib /usr/sbin /usr/include /usr/share /var/lib/systemd /var/lib/dpkg/info /run/systemd/generator* \
    -name '*smartfan*' -o -name '*libboard*' 2>/dev/null)
expect "purged: no unit, rule, link or state of theirs" "" "$left"
expect "purged: systemd no longer knows the unit" not-found "$(prop LoadState)"
expect "purged: systemd no longer knows the metrics timer" not-found "$(systemctl show -P LoadState $METRICS.timer)"
check "purged: the gauges are gone from the node exporter's directory" test ! -e $TEXTFILE
check "purged: the Python package's directory is gone, byte-compiled files and all" \
    test ! -e /usr/lib/python3/dist-packages/libboard

kill "$sink" 2>/dev/null
echo "==== end ===="
exit $failed
