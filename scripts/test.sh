#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: the
# normal build, AddressSanitizer + UndefinedBehaviorSanitizer, and
# ThreadSanitizer; builds the fuzz targets with clang and runs each for a few
# seconds over its seed corpus; and builds the benchmarks and runs a short
# smoke of them. Fails when any build or test fails.
#
# Most tests wait on processes and timers, so while one build's tests run,
# the next build compiles beside them at the lowest CPU priority, out of the
# tests' way; its output goes to build/PRESET/build.log and is shown when it
# fails. The time of each phase is printed at the end.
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
times_file=$(mktemp)
failed_file=$(mktemp)
background=""
cleanup() {
    # A background build is a process group of its own (setsid).
    if [ -n "$background" ]; then kill -TERM -- "-$background" 2>/dev/null || true; fi
    rm -f "$times_file" "$failed_file"
}
trap cleanup EXIT

# timed NAME COMMAND...: runs the command and notes its wall-clock time.
timed() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "$name $((SECONDS - start))" >>"$times_file"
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
    wait "$background" || status=$?
    background=""
    echo "$background_name $((SECONDS - background_start))" >>"$times_file"
    if [ $status -ne 0 ]; then
        local preset
        preset=$(cat "$failed_file")
        tail -n 60 "build/$preset/build.log" >&2
        echo "=== $preset: the build failed (build/$preset/build.log)" >&2
        exit 1
    fi
}

start=$SECONDS
for preset in default asan tsan fuzz bench; do
    cmake --preset "$preset" >/dev/null
done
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

echo "=== wall-clock seconds (each background build ran beside the tests listed after it)" >&2
echo "total $((SECONDS - start))" >>"$times_file"
awk '{ s = $NF; $NF = ""; printf "  %-22s %5d\n", $0, s }' "$times_file" >&2
# The CPU time of everything the command ran (the builtin in this shell,
# not in a pipeline's subshell).
times >"$times_file"
awk 'function s(t) { split(t, p, /[ms]/); return p[1] * 60 + p[2] }
     NR == 2 { printf "  CPU seconds: user %.0f, system %.0f\n", s($1), s($2) }' "$times_file" >&2
