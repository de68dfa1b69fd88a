#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, then builds and runs every test three times: the
# normal build, AddressSanitizer + UndefinedBehaviorSanitizer, and
# ThreadSanitizer; builds the fuzz targets with clang and runs each for a few
# seconds over its seed corpus; and builds the benchmarks and runs a short
# smoke of them. Fails when any build or test fails.
#
# Most tests wait on processes and timers, so while one build's tests run,
# the next build compiles beside them at the lowest CPU priority, out of the
# tests' way; its output goes to build/PRESET/build.log and is shown when it
# fails. The wall-clock and CPU time of each phase are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
# The normal build's tests mostly wait on processes and timers: twice as many
# at once as there are cores. The sanitized programs work the CPU much harder
# (every process start, every allocation), and some of their tests keep to
# real-time deadlines: one per core.
test_jobs() {
    if [ "$1" = default ]; then echo $((2 * jobs)); else echo "$jobs"; fi
}
phases_file=$(mktemp)
times_file=$(mktemp)
failed_file=$(mktemp)
background=""
cleanup() {
    # A background build is a process group of its own (setsid).
    if [ -n "$background" ]; then kill -TERM -- "-$background" 2>/dev/null || true; fi
    rm -f "$phases_file" "$times_file" "$failed_file"
}
trap cleanup EXIT

# Sets cpu to the CPU seconds (user and system) of the children this shell
# has waited for. The times builtin must run in this shell, not a subshell.
cpu_now() {
    times >"$times_file"
    cpu=$(awk 'function s(t) { split(t, p, /[ms]/); return p[1] * 60 + p[2] }
               NR == 2 { printf "%.0f\n", s($1) + s($2) }' "$times_file")
}

# note NAME WALL_START CPU_START: a phase's wall-clock and CPU seconds. A
# background build's CPU time counts once it has been waited for.
note() {
    cpu_now
    echo "$1 $((SECONDS - $2)) $((cpu - $3))" >>"$phases_file"
}

# timed NAME COMMAND...: runs the command and notes its times.
timed() {
    local name=$1 start=$SECONDS
    shift
    cpu_now
    local cpu_start=$cpu
    "$@"
    note "$name" "$start" "$cpu_start"
}

# build_in_background PRESET...: builds the presets one after the other.
build_in_background() {
    echo "=== $*: building in the background (build/PRESET/build.log)" >&2
    # shellcheck disable=SC2016 # the inner script's own variables
    setsid nice -n 19 bash -c 'jobs=$1 failed=$2; shift 2
        for p; do
            cmake --build --preset "$p" -j "$jobs" >"build/$p/build.log" 2>&1 || { echo "$p" >"$failed"; exit 1; }
        done' build "$jobs" "$failed_file" "$@" &
    background=$!
    background_start=$SECONDS
    background_name="build $*"
}

finish_background() {
    local status=0
    cpu_now
    local cpu_start=$cpu
    wait "$background" || status=$?
    background=""
    note "$background_name" "$background_start" "$cpu_start"
    if [ $status -ne 0 ]; then
        local preset
        preset=$(cat "$failed_file")
        tail -n 60 "build/$preset/build.log" >&2
        echo "=== $preset: the build failed (build/$preset/build.log)" >&2
        exit 1
    fi
}

start=$SECONDS
configure_all() {
    local preset
    for preset in default asan tsan fuzz bench; do
        cmake --preset "$preset" >/dev/null
    done
}
timed configure configure_all
echo "=== default" >&2
timed "build default" cmake --build --preset default -j "$jobs"

previous=default
for next in asan tsan "fuzz bench"; do
    # shellcheck disable=SC2086 # "fuzz bench": two presets, one after the other
    build_in_background $next
    echo "=== $previous: tests" >&2
    timed "test $previous" ctest --preset "$previous" -j "$(test_jobs "$previous")"
    finish_background
    previous=${next%% *}
done
echo "=== fuzz: tests" >&2
timed "test fuzz" ctest --preset fuzz -j "$jobs"

# The benchmarks send heartbeats to 127.0.0.1 port 11000: in a network
# namespace of their own where one can be made.
echo "=== bench: smoke" >&2
netns=(build/default/tests/netns-run)
"${netns[@]}" true 2>/dev/null || netns=()
timed "test bench" "${netns[@]}" ctest --preset bench -j "$jobs"

echo "=== seconds of each phase (a background build ran beside the tests listed just before it)" >&2
note total "$start" 0
awk 'BEGIN { printf "  %-22s %6s %6s\n", "phase", "wall", "CPU" }
     { cpu = $NF; wall = $(NF - 1); $NF = ""; $(NF - 1) = ""
       printf "  %-22s %6d %6d\n", $0, wall, cpu }' "$phases_file" >&2
