#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# A long run of one fuzz target from the fuzz build: 10 million executions
# (or -runs=N among the extra options), over its seed corpus, with its
# dictionary where it has one. New inputs go to OUT/TARGET (emptied first),
# whatever breaks the target to OUT/TARGET.art/, libFuzzer's output to
# OUT/TARGET.log, ending with the exit status and the seconds taken.
#
#   fuzz/long_run.sh [--build DIR] [--out DIR] TARGET [libFuzzer options or corpus folders...]
#
# AddressSanitizer runs with a 16 MiB quarantine and without allocation stacks
# or fills (quarantine_size_mb=16:malloc_context_size=0:max_malloc_fill_size=0;
# set ASAN_OPTIONS to change it): a use after free is still caught, and a
# report's input, run again with the default options, gives the stacks.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$here/.." && pwd)/build/fuzz
out=/tmp/smartfan-fuzz
while [[ $# -gt 0 ]]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) break ;;
    esac
done
[[ $# -ge 1 ]] || { echo "usage: $0 [--build DIR] [--out DIR] TARGET [options...]" >&2; exit 2; }
target=$1
shift
binary=$build/fuzz/$target
[[ -x $binary ]] || { echo "$0: no $binary (cmake --preset fuzz && cmake --build --preset fuzz)" >&2; exit 1; }
[[ -d $here/corpus/$target ]] || { echo "$0: no seed corpus $here/corpus/$target" >&2; exit 1; }

found=$out/$target
rm -rf "$found" "$found.art"
mkdir -p "$found" "$found.art"
dict=()
[[ -f $here/$target.dict ]] && dict=("-dict=$here/$target.dict")

start=$(date +%s)
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:malloc_context_size=0:max_malloc_fill_size=0} \
    "$binary" -runs=10000000 -print_final_stats=1 -artifact_prefix="$found.art/" "${dict[@]}" \
    "$found" "$here/corpus/$target" "$@" >"$found.log" 2>&1 || status=$?
echo "exit $status after $(($(date +%s) - start)) s" >>"$found.log"
tail -n 12 "$found.log"
exit "$status"
