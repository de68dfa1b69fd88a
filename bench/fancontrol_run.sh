#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs lm-sensors' fancontrol for a fixed number of cycles on a fake hwmon
# tree, for the cycle comparison (bench/compare.sh).
#
#   bench/fancontrol_run.sh DIR CYCLES [WRAPPER...]
#
# DIR is made afresh and holds the tree, the configuration, the copied script
# and what the run leaves: out.log, and loop.times, the script's own `times`
# taken before and after its main loop (shell, then children: user and system
# time). WRAPPER, if given, runs the script (valgrind, strace, ...).
#
# The tree is one hwmon device with seven temperature inputs and three PWM
# outputs. fancontrol drives each PWM output from one temperature input, so
# the configuration has three pairs: each cycle reads three temperatures and
# three PWM values and writes the three PWM outputs, every cycle (fancontrol
# always writes). INTERVAL=1. The paths in the configuration are absolute,
# which fancontrol supports without DEVPATH/DEVNAME checks against /sys.
#
# The copy of the script differs from /usr/sbin/fancontrol in three places:
# its PID file is in DIR, its endless main loop runs CYCLES times, and the
# loop is bracketed by `times`.
set -euo pipefail
dir=$1
cycles=$2
shift 2
script=${FANCONTROL:-/usr/sbin/fancontrol}
[ -r "$script" ] || { echo "fancontrol_run.sh: $script not found (scripts/setup.sh --bench installs it)" >&2; exit 1; }

rm -rf "$dir"
hw=$dir/hwmon/hwmon0
mkdir -p "$hw"
echo fakehwmon >"$hw/name"
for t in 1 2 3 4 5 6 7; do echo $((38000 + 1000 * t)) >"$hw/temp${t}_input"; done
for p in 1 2 3; do
    echo 128 >"$hw/pwm$p"
    echo 2 >"$hw/pwm${p}_enable"
done

cat >"$dir/fancontrol.conf" <<EOF
INTERVAL=1
FCTEMPS=$hw/pwm1=$hw/temp5_input $hw/pwm2=$hw/temp6_input $hw/pwm3=$hw/temp3_input
MINTEMP=$hw/pwm1=35 $hw/pwm2=35 $hw/pwm3=35
MAXTEMP=$hw/pwm1=75 $hw/pwm2=75 $hw/pwm3=75
MINSTART=$hw/pwm1=150 $hw/pwm2=150 $hw/pwm3=150
MINSTOP=$hw/pwm1=100 $hw/pwm2=100 $hw/pwm3=100
EOF

grep -q '^PIDFILE="/var/run/fancontrol.pid"$' "$script" && grep -q '^while true$' "$script" ||
    { echo "fancontrol_run.sh: $script is not the fancontrol this harness knows" >&2; exit 1; }
sed -e "s|^PIDFILE=\"/var/run/fancontrol.pid\"\$|PIDFILE=\"$dir/fancontrol.pid\"|" \
    -e "s|^while true\$|times >\"$dir/loop.times\"; for ((bench_cycle = 0; bench_cycle < $cycles; bench_cycle++))|" \
    -e "\$a times >>\"$dir/loop.times\"" \
    "$script" >"$dir/fancontrol"

"$@" bash "$dir/fancontrol" "$dir/fancontrol.conf" >"$dir/out.log" 2>&1
