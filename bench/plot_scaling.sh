#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# How 'boardsim plot' grows with the troubles of a record: records of N,
# 2N and 4N distinct faults in force at once (one sample line), and of a fan
# that stalls every other second for N, 2N and 4N seconds, each drawn
# with a stand-in for gnuplot that takes the script and answers with an
# empty picture, so that only boardsim's own work is timed. Time linear in
# the record doubles from one row to the next.
#
#   bench/plot_scaling.sh [BUILD_DIR] [N]     (default build/bench, 8000)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bench}
n=${2:-8000}
boardsim=$bin/boardsim
[ -x "$boardsim" ] || { echo "plot_scaling.sh: no $boardsim: build it first" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
printf '#!/bin/sh\n/bin/cat > /dev/null\necho "<svg/>"\n' > "$dir/bin/gnuplot"
chmod +x "$dir/bin/gnuplot"

header="time	load	ambient	Q5	Q6	U7273	Q7000	Q7001	Q7751	Q7752"
for fan in 0 1 2 3 4; do header+="	fan${fan}_duty	fan${fan}_rpm	fan${fan}_state"; done
header+="	faults"
temps="0.5	25	40	41	42	43	44	45	46"
others="40	9000	ok	40	9000	ok	40	9000	ok	40	9000	ok"

faults() {  # COUNT: one line with COUNT distinct faults, then one without
    echo "$header"
    printf '0\t%s\t40\t9000\tok\t%s\t' "$temps" "$others"
    seq 0 $(($1 - 1)) | sed 's/^/cpld read /' | paste -sd ';' | sed 's/;/; /g'
    printf '1\t%s\t40\t9000\tok\t%s\t-\n' "$temps" "$others"
}
flapping() {  # SECONDS: fan 0 stalled every other second
    echo "$header"
    for ((t = 0; t < $1; t++)); do
        state=ok; ((t % 2)) || state=stall
        printf '%d\t%s\t40\t0\t%s\t%s\t-\n' "$t" "$temps" "$state" "$others"
    done
}

printf '%-10s %8s %8s\n' record size ms
for kind in faults flapping; do
    for size in $n $((2 * n)) $((4 * n)); do
        $kind "$size" > "$dir/run.tsv"
        start=$(date +%s%N)
        PATH="$dir/bin:$PATH" "$boardsim" plot "$dir/run.tsv" --out "$dir/run.svg"
        end=$(date +%s%N)
        printf '%-10s %8d %8d\n' "$kind" "$size" $(((end - start) / 1000000))
    done
done
