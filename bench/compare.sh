#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The daemon's fan control and health cycles side by side with their floors
# (the same board requests from a minimal C loop) and with lm-sensors'
# fancontrol, in one run: a table of per-cycle figures, the ratios and the
# targets.
#
#   bench/compare.sh [BUILD_DIR]        (default build/bench; or: cmake --build --preset bench --target bench_compare)
#
# Needs valgrind, strace and fancontrol (scripts/setup.sh --bench). About five
# minutes, most of it fancontrol's one-second interval. The cycle counts can
# be changed through the environment: CYCLES (native runs, resident memory
# sampled over them), GRIND_CYCLES, STRACE_CYCLES, FC_CYCLES, FC_SHORT and
# FC_LONG (fancontrol: the native run and the two runs whose difference gives
# the per-cycle counts).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bench}
bench=$bin/bench/cycle_bench
preload=$bin/bench/liballoc_count_preload.so
CYCLES=${CYCLES:-10000}
GRIND_CYCLES=${GRIND_CYCLES:-200}
STRACE_CYCLES=${STRACE_CYCLES:-500}
FC_CYCLES=${FC_CYCLES:-20}
FC_SHORT=${FC_SHORT:-2}
FC_LONG=${FC_LONG:-6}

for tool in valgrind strace; do
    command -v $tool >/dev/null || { echo "compare.sh: $tool is missing: run scripts/setup.sh --bench" >&2; exit 1; }
done
[ -x "$bench" ] && [ -r "$preload" ] ||
    { echo "compare.sh: build first: cmake --preset bench && cmake --build --preset bench" >&2; exit 1; }

work=$(mktemp -d /tmp/bench-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The value of key in a line of key=value words.
field() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }
# Sum of callgrind's collected instructions over the files given.
grind_total() { awk '/^totals:/ { s += $2 } END { printf "%d", s }' "$@"; }
# The number of system calls in strace -c's summary.
strace_total() { awk '$NF == "total" { print $4 }' "$1"; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6g", b == 0 ? 0 : a / b }'; }

echo "== Same requests: each daemon cycle against its floor, through the board's transaction log"
"$bench" check | tee "$work/check"
echo
# Board requests per cycle: on the board, each is a system call (open, ioctl or close).
requests() { sed -n "s/^$1: daemon and floor make the same \([0-9]*\) board requests\$/\1/p" "$work/check"; }

declare -A instr own cpu req calls allocs board_allocs hwm rss slept
subjects=("fan-daemon never" "fan-floor never" "fan-daemon every" "fan-floor every"
          "health-daemon never" "health-floor never")
for s in "${subjects[@]}"; do
    read -r subject writes <<<"$s"
    key="$subject/$writes"
    echo "== $key" >&2
    line=$("$bench" run "$subject" --writes "$writes" --cycles "$CYCLES" --rss-every $((CYCLES / 10)))
    cpu[$key]=$(awk -v ns="$(field cpu_ns "$line")" 'BEGIN { printf "%.2f", ns / 1000 }')
    allocs[$key]=$(field allocs "$line")
    board_allocs[$key]=$(field board_allocs "$line")
    hwm[$key]=$(field hwm_kib "$line")
    rss[$key]=$(field rss_kib "$line")
    slept[$key]=$(awk -v us="$(field slept_us "$line")" 'BEGIN { printf "%.0f", us / 1000 }')

    valgrind --tool=callgrind --toggle-collect=bench_measured_cycle \
        --callgrind-out-file="$work/cg" "$bench" run "$subject" --writes "$writes" \
        --cycles "$GRIND_CYCLES" >/dev/null 2>"$work/cg.log"
    instr[$key]=$(div "$(grind_total "$work/cg")" "$GRIND_CYCLES")
    # The same with collection toggled off again inside every platform call:
    # the cycle's own instructions, without the board's. The set-up's platform
    # calls toggle collection on and off again: what they collected is zeroed.
    valgrind --tool=callgrind --toggle-collect=bench_measured_cycle --toggle-collect='plat_*' \
        --zero-before=bench_cycles_begin \
        --callgrind-out-file="$work/cg" "$bench" run "$subject" --writes "$writes" \
        --cycles "$GRIND_CYCLES" >/dev/null 2>"$work/cg.log"
    own[$key]=$(div "$(grind_total "$work/cg")" "$GRIND_CYCLES")

    # The in-process board asks getpid() for every request it serves: the
    # board's calls, not the cycle's, and left out.
    strace -f -c -e 'trace=!getpid' -o "$work/st" "$bench" run "$subject" --writes "$writes" --cycles "$STRACE_CYCLES" >/dev/null
    strace -f -c -e 'trace=!getpid' -o "$work/st0" "$bench" run "$subject" --writes "$writes" --cycles "$STRACE_CYCLES" \
        --baseline >/dev/null
    calls[$key]=$(div $(($(strace_total "$work/st") - $(strace_total "$work/st0"))) "$STRACE_CYCLES")
done

key=fancontrol/every
echo "== $key: $FC_CYCLES cycles, then runs of $FC_SHORT and $FC_LONG cycles under each counter" >&2
fc() { bench/fancontrol_run.sh "$@"; }
line=$("$bench" exec bench/fancontrol_run.sh "$work/fc" "$FC_CYCLES")
hwm[$key]=$(field maxrss_kib "$line")
# The script's own `times` around its loop: shell and children, user and system.
cpu[$key]=$(awk -v n="$FC_CYCLES" '
    function sec(t) { split(t, p, "m"); return p[1] * 60 + substr(p[2], 1, length(p[2]) - 1) }
    { total[NR] = sec($1) + sec($2) }
    END { printf "%.2f", ((total[3] + total[4]) - (total[1] + total[2])) / n * 1e6 }' "$work/fc/loop.times")
for n in "$FC_SHORT" "$FC_LONG"; do
    mkdir -p "$work/cg$n" "$work/alloc$n"
    fc "$work/fcg$n" "$n" valgrind --tool=callgrind --trace-children=yes \
        --trace-children-skip='*/grep,*/sed,*/cut,*/readlink,*/cat' \
        --callgrind-out-file="$work/cg$n/callgrind.%p"
    fc "$work/fst$n" "$n" strace -f -c -o "$work/fst$n.txt"
    env ALLOC_COUNT_DIR="$work/alloc$n" bench/fancontrol_run.sh "$work/fal$n" "$n" \
        env LD_PRELOAD="$(realpath "$preload")"
done
extra=$((FC_LONG - FC_SHORT))
instr[$key]=$(div $(($(grind_total "$work/cg$FC_LONG"/*) - $(grind_total "$work/cg$FC_SHORT"/*))) $extra)
calls[$key]=$(div $(($(strace_total "$work/fst$FC_LONG.txt") - $(strace_total "$work/fst$FC_SHORT.txt"))) $extra)
sum_dir() { cat "$1"/* | awk '{ s += $1 } END { printf "%d", s }'; }
allocs[$key]=$(div $(($(sum_dir "$work/alloc$FC_LONG") - $(sum_dir "$work/alloc$FC_SHORT"))) $extra)
board_allocs[$key]=-
own[$key]=-
rss[$key]=-
slept[$key]=0

for w in never every; do
    if [ $w = never ]; then label="fan cycle, no write"; else label="fan cycle, fans written"; fi
    req[fan-daemon/$w]=$(requests "$label")
    req[fan-floor/$w]=${req[fan-daemon/$w]}
done
req[health-daemon/never]=$(requests "health cycle")
req[health-floor/never]=${req[health-daemon/never]}
req[fancontrol/every]=-

echo
echo "Per cycle (fan cycles: 2 s of model time apart; health cycles: 5 s). Writes: 'never' = no node"
echo "acts, no fan written (the usual cycle); 'every' = a node acts and the three fans are written"
echo "in every cycle, as fancontrol writes its three PWM outputs in every cycle."
echo
printf '%-20s %12s %10s %9s %8s %8s %8s %7s %8s %6s  %s\n' subject instructions "w/o board" "CPU µs" \
    requests syscalls allocs board "peak KiB" "pause" "resident KiB every $((CYCLES / 10)) cycles"
for key in "fan-daemon/never" "fan-floor/never" "fan-daemon/every" "fan-floor/every" "fancontrol/every" \
           "health-daemon/never" "health-floor/never"; do
    printf '%-20s %12.0f %10s %9s %8s %8s %8s %7s %8s %6s  %s\n' "$key" "${instr[$key]}" \
        "${own[$key]}" "${cpu[$key]}" "${req[$key]}" "${calls[$key]}" "${allocs[$key]}" \
        "${board_allocs[$key]}" "${hwm[$key]}" "${slept[$key]}" "${rss[$key]}"
done
cat <<EOF

instructions: user space, callgrind. In-process: the cycle alone (--toggle-collect), the
  in-process board's work included. fancontrol: every process, children included, from the
  difference of a $FC_LONG- and a $FC_SHORT-cycle run.
w/o board: the same with everything inside the platform calls left out, that is the simulated
  kernel and devices: what runs in user space on the board. fancontrol's sysfs accesses are
  kernel work, which callgrind never counts.
CPU µs: thread CPU time of the cycle, mean of $CYCLES, the board's work included; fancontrol:
  its own \`times\` (shell and children) around its main loop over $FC_CYCLES cycles.
requests: board requests (opens, ioctls, closes) per cycle, each a system call on the board;
  in-process they are function calls.
syscalls: strace -f -c, less a run without the cycles, getpid left out (the in-process board
  asks it once per request); fancontrol: the difference of two runs.
allocs: heap allocations of the caller (in-process: made while the board serves no call);
  board: the in-process board's own while it serves the cycle's requests.
peak KiB: VmHWM of the benchmark process (the board model included); fancontrol: largest
  ru_maxrss among it and its children.
pause: the library's mandated pauses in ms, run on the virtual clock and in no other column.
EOF

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
echo
echo "Ratios"
for w in never every; do
    printf '  fan daemon / floor (%s):  instructions %s (w/o board %s), CPU %s\n' "$w" \
        "$(ratio "${instr[fan-daemon/$w]}" "${instr[fan-floor/$w]}")" \
        "$(ratio "${own[fan-daemon/$w]}" "${own[fan-floor/$w]}")" \
        "$(ratio "${cpu[fan-daemon/$w]}" "${cpu[fan-floor/$w]}")"
done
printf '  health daemon / floor:       instructions %s (w/o board %s), CPU %s\n' \
    "$(ratio "${instr[health-daemon/never]}" "${instr[health-floor/never]}")" \
    "$(ratio "${own[health-daemon/never]}" "${own[health-floor/never]}")" \
    "$(ratio "${cpu[health-daemon/never]}" "${cpu[health-floor/never]}")"
for w in every never; do
    printf '  fancontrol / fan daemon (%s): instructions %s (w/o board %s), CPU %s\n' "$w" \
        "$(ratio "${instr[fancontrol/every]}" "${instr[fan-daemon/$w]}")" \
        "$(ratio "${instr[fancontrol/every]}" "${own[fan-daemon/$w]}")" \
        "$(ratio "${cpu[fancontrol/every]}" "${cpu[fan-daemon/$w]}")"
done

echo
echo "Targets"
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
# Flat: no sample above the first (taken after the first tenth of the cycles).
# The growth over the second half tells a leak from a heap that settles.
flat() {
    tr ',' '\n' <<<"$1" | awk '
        { s[NR] = $1 }
        END {
            half = s[int((NR + 1) / 2)]
            printf "%s -> %s KiB (+%d; second half +%d) %s", s[1], s[NR], s[NR] - s[1], s[NR] - half,
                   (s[NR] > s[1] ? "MISSED" : "met")
        }'
}
for w in never every; do
    r=$(ratio "${instr[fan-daemon/$w]}" "${instr[fan-floor/$w]}")
    c=$(ratio "${cpu[fan-daemon/$w]}" "${cpu[fan-floor/$w]}")
    echo "  fan cycle within 1.5x the floor ($w): instructions $r $(verdict "$r <= 1.5")," \
        "CPU $c $(verdict "$c <= 1.5")"
done
r=$(ratio "${instr[health-daemon/never]}" "${instr[health-floor/never]}")
c=$(ratio "${cpu[health-daemon/never]}" "${cpu[health-floor/never]}")
echo "  health cycle within 1.5x the floor: instructions $r $(verdict "$r <= 1.5")," \
    "CPU $c $(verdict "$c <= 1.5")"
r=$(ratio "${cpu[fancontrol/every]}" "${cpu[fan-daemon/every]}")
echo "  >= 100x less CPU than fancontrol: $r $(verdict "$r >= 100")"
r=$(ratio "${instr[fancontrol/every]}" "${instr[fan-daemon/every]}")
o=$(ratio "${instr[fancontrol/every]}" "${own[fan-daemon/every]}")
echo "  >= 200x fewer instructions than fancontrol: $r with the in-process board" \
    "$(verdict "$r >= 200"), $o without it $(verdict "$o >= 200")"
for w in never every; do
    echo "  zero heap allocations per fan cycle ($w): ${allocs[fan-daemon/$w]}" \
        "$(verdict "${allocs[fan-daemon/$w]} == 0")"
done
for key in fan-daemon/never fan-daemon/every health-daemon/never; do
    echo "  resident memory flat over $CYCLES cycles ($key): $(flat "${rss[$key]}")"
done
