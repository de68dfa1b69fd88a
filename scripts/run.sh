#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing for it, builds only the programs it runs (in
# build/run, without the tests), and runs the daemon on the simulated board
# with a live view of the board. Ctrl-C ends the view, sends the daemon
# signal 10, waits for it to end, and stops the simulated board.
#
# The board and the daemon run in a network namespace of their own
# (netns-run), so that the heartbeats on 127.0.0.1 port 11000 meet neither
# the test suite nor another daemon on this machine. Where no namespace can
# be made, they use the host's loopback, and the script says why.
#
#   scripts/run.sh [b|br]      switch model to simulate (default b)
set -euo pipefail
cd "$(dirname "$0")/.."

model=${1:-b}
case "$model" in
    b|br) ;;
    *) echo "usage: $0 [b|br]" >&2; exit 2 ;;
esac

bin=build/run
# Set when the script runs itself again inside the namespace.
if [ -z "${SMARTFAN_RUN_IN_NETNS:-}" ]; then
    scripts/setup.sh run
    cmake --preset run >/dev/null
    cmake --build --preset run
    if why=$("$bin/tests/netns-run" true 2>&1); then
        SMARTFAN_RUN_IN_NETNS=1 exec "$bin/tests/netns-run" scripts/run.sh "$model"
    fi
    echo "${why#netns-run: }: the board receives the heartbeats on the host's 127.0.0.1 port 11000" >&2
fi
unset SMARTFAN_RUN_IN_NETNS

run=$(mktemp -d /tmp/smartfan-run-XXXXXX)
socket=$run/boardsim.sock
mkdir -p "$run/root/sys/kernel/config/platform/hw_info"

# The board runs in a session of its own so that Ctrl-C reaches only this
# script, which then stops everything in order.
setsid "$bin/boardsim" serve --socket "$socket" --root "$run/root" --model "$model" \
    --heartbeat 11000 &
board=$!
for _ in $(seq 100); do
    [ -S "$socket" ] && break
    kill -0 "$board" 2>/dev/null || { echo "the simulated board did not start" >&2; exit 1; }
    sleep 0.05
done
export BOARDSIM_SOCKET=$socket

echo "smartfan runs on the simulated KVR-T5210${model^^} board; Ctrl-C stops it." >&2
echo "In another terminal: export BOARDSIM_SOCKET=$socket, then $bin/boardsim ctl set load 0.9" >&2
"$bin/smartfan-sim" &
daemon=$!
# On a terminal the view takes the screen until it ends, as top does.
"$bin/boardsim" view &
view=$!

daemon_status=""
stop() {
    trap - INT TERM HUP
    # The view first, so that it gives the terminal back before anything
    # else is written to it.
    kill -TERM "$view" 2>/dev/null || true
    wait "$view" 2>/dev/null || true
    if [ -z "$daemon_status" ]; then
        kill -USR1 "$daemon" 2>/dev/null || true
        daemon_status=0
        wait "$daemon" || daemon_status=$?
    fi
    kill -TERM "$board" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$run"
    # The terminal may be gone (a hangup): nothing above depends on this line.
    echo "smartfan ended with status $daemon_status" >&2 || true
    exit 0
}
trap stop INT TERM HUP

wait "$daemon" && daemon_status=0 || daemon_status=$?
stop
