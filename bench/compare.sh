#!/usr/bin/env bash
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
GRIND_CYCLES=${GRIND_CYCLES:-500}
STRACE_CYCLES=${STRACE_CYCLES:-2000}
FC_CYCLES=${FC_CYCLES:-20}
FC_SHORT=${FC_SHORT:-3}
FC_LONG=${FC_LONG:-8}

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
"$bench" check
echo

declare -A instr own cpu calls allocs board_allocs hwm rss slept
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
    # the cycle's own instructions, without the board's.
    valgrind --tool=callgrind --toggle-collect=bench_measured_cycle --toggle-collect='plat_*' \
        --callgrind-out-file="$work/cg" "$bench" run "$subject" --writes "$writes" \
        --cycles "$GRIND_CYCLES" >/dev/null 2>"$work/cg.log"
    own[$key]=$(div "$(grind_total "$work/cg")" "$GRIND_CYCLES")

    strace -f -c -o "$work/st" "$bench" run "$subject" --writes "$writes" --cycles "$STRACE_CYCLES" >/dev/null
    strace -f -c -o "$work/st0" "$bench" run "$subject" --writes "$writes" --cycles "$STRACE_CYCLES" \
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

echo
echo "Per cycle (fan cycles: 2 s of model time apart; health cycles: 5 s). Writes: 'never' = no node"
echo "acts, no fan written (the usual cycle); 'every' = a node acts and the three fans are written"
echo "in every cycle, as fancontrol writes its three PWM outputs in every cycle."
echo
printf '%-20s %13s %11s %9s %9s %7s %7s %9s %6s  %s\n' subject instructions "w/o board" "CPU µs" \
    syscalls allocs board "peak KiB" "pause" \
    "resident KiB, sampled every $((CYCLES / 10)) cycles"
for key in "fan-daemon/never" "fan-floor/never" "fan-daemon/every" "fan-floor/every" "fancontrol/every" \
           "health-daemon/never" "health-floor/never"; do
    printf '%-20s %13.0f %11s %9s %9s %7s %7s %9s %6s  %s\n' "$key" "${instr[$key]}" "${own[$key]}" \
        "${cpu[$key]}" \
        "${calls[$key]}" "${allocs[$key]}" "${board_allocs[$key]}" "${hwm[$key]}" "${slept[$key]}" \
        "${rss[$key]}"
done
cat <<EOF

instructions: user space, callgrind (in-process: the cycle alone, --toggle-collect; fancontrol:
  every process, children included, difference of a $FC_LONG- and a $FC_SHORT-cycle run).
CPU µs: thread CPU time of the cycle (in-process, mean of $CYCLES); fancontrol: its own
  \`times\` (shell and children) around its main loop over $FC_CYCLES cycles.
syscalls: strace -f -c, less a run without the cycles (fancontrol: difference of two runs).
allocs: heap allocations of the caller (in-process: made while the in-process board serves no
  call); board: the in-process board's own while it serves the cycle's requests.
peak KiB: VmHWM of the benchmark process (board model included); fancontrol: largest
  ru_maxrss among it and its children. pause ms: the library's mandated pauses, run on the
  virtual clock and left out of every other column.
EOF

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
echo
echo "Ratios"
for w in never every; do
    printf '  fan daemon / floor (%s):    instructions %s, CPU %s\n' "$w" \
        "$(ratio "${instr[fan-daemon/$w]}" "${instr[fan-floor/$w]}")" \
        "$(ratio "${cpu[fan-daemon/$w]}" "${cpu[fan-floor/$w]}")"
done
printf '  health daemon / floor:        instructions %s, CPU %s\n' \
    "$(ratio "${instr[health-daemon/never]}" "${instr[health-floor/never]}")" \
    "$(ratio "${cpu[health-daemon/never]}" "${cpu[health-floor/never]}")"
for w in every never; do
    printf '  fancontrol / fan daemon (%s): instructions %s, CPU %s, syscalls %s\n' "$w" \
        "$(ratio "${instr[fancontrol/every]}" "${instr[fan-daemon/$w]}")" \
        "$(ratio "${cpu[fancontrol/every]}" "${cpu[fan-daemon/$w]}")" \
        "$(ratio "${calls[fancontrol/every]}" "${calls[fan-daemon/$w]}")"
done

echo
echo "Targets"
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
flat() { tr ',' '\n' <<<"$1" | awk 'NR == 1 { first = $1 } { last = $1 } END { exit !(last <= first) }' &&
         echo met || echo MISSED; }
for w in never every; do
    r=$(ratio "${instr[fan-daemon/$w]}" "${instr[fan-floor/$w]}")
    echo "  fan cycle within 1.5x the floor ($w, instructions $r): $(verdict "$r <= 1.5")"
done
r=$(ratio "${instr[health-daemon/never]}" "${instr[health-floor/never]}")
echo "  health cycle within 1.5x the floor (instructions $r): $(verdict "$r <= 1.5")"
r=$(ratio "${cpu[fancontrol/every]}" "${cpu[fan-daemon/every]}")
echo "  >= 100x less CPU than fancontrol ($r): $(verdict "$r >= 100")"
r=$(ratio "${instr[fancontrol/every]}" "${instr[fan-daemon/every]}")
echo "  >= 200x fewer instructions than fancontrol ($r): $(verdict "$r >= 200")"
for w in never every; do
    echo "  zero heap allocations per fan cycle ($w: ${allocs[fan-daemon/$w]}): $(verdict "${allocs[fan-daemon/$w]} == 0")"
done
for key in fan-daemon/never fan-daemon/every health-daemon/never; do
    echo "  resident memory flat over $CYCLES cycles ($key): $(flat "${rss[$key]}")"
done
