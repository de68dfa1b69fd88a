#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs smartfan-sim on a simulated board for a while and reports what the
# daemon costs: CPU time, memory, threads and descriptors.
#
#   bench/daemon_footprint.sh [SECONDS] [BUILD_DIR]     (default 60, build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bin=${2:-build/bench}

run=$(mktemp -d /tmp/smartfan-bench-XXXXXX)
trap 'kill "${daemon:-}" "${board:-}" 2>/dev/null || true; rm -rf "$run"' EXIT
"$bin/boardsim" serve --socket "$run/boardsim.sock" >/dev/null &
board=$!
for _ in $(seq 100); do [ -S "$run/boardsim.sock" ] && break; sleep 0.05; done

BOARDSIM_SOCKET=$run/boardsim.sock "$bin/smartfan-sim" >/dev/null 2>&1 &
daemon=$!
sleep "$seconds"

hz=$(getconf CLK_TCK)
read -r utime stime < <(awk '{print $14, $15}' "/proc/$daemon/stat")
echo "smartfan-sim over ${seconds} s:"
awk -v u="$utime" -v s="$stime" -v hz="$hz" -v t="$seconds" \
    'BEGIN { printf "  CPU time     %.2f s user, %.2f s system (%.3f%% of one core)\n", u/hz, s/hz, 100*(u+s)/hz/t }'
grep -E '^(VmHWM|VmRSS|Threads)' "/proc/$daemon/status" | sed 's/^/  /'
echo "  descriptors  $(ls "/proc/$daemon/fd" | wc -l)"
kill -USR1 "$daemon"
wait "$daemon" && echo "  exit status  0"
