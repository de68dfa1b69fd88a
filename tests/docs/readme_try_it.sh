#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's "try it" block, run as written on a demo board: a board and the
# daemon on it, as scripts/run.sh starts them, then each line of the block
# (build/run/ taken as this build's folder) must end with status 0, and the
# board must show what the lines did. The board's socket is a private one,
# given in BOARDSIM_SOCKET, so that the test meets no other board.
#
#   readme_try_it.sh NETNS_RUN BIN_DIR README WORK_DIR
set -euo pipefail
netns_run=$1 bin=$2 readme=$3 work=$4

fail() {
    echo "not ok - $*" >&2
    exit 1
}
# In a network namespace of our own, so that the heartbeats meet no one else.
if [ -z "${SMARTFAN_TRY_IT_IN_NETNS:-}" ]; then
    exec "$netns_run" env SMARTFAN_TRY_IT_IN_NETNS=1 "$0" "$@"
fi

# The block: the lines of the first sh block after the marker.
block=$(awk '/<!-- try-it -->/ { marked = 1; next }
             marked && /^```sh/ { inside = 1; next }
             inside && /^```/ { exit }
             inside { print }' "$readme")
[ -n "$block" ] || fail "no try-it block in $readme"

rm -rf "$work"
mkdir -p "$work/root/sys/kernel/config/platform/hw_info"
mkdir -m 0700 "$work/board"
export BOARDSIM_SOCKET=$work/board/board.sock
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill -USR1 "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

"$bin/boardsim" serve --socket "$BOARDSIM_SOCKET" --root "$work/root" --heartbeat 11000 \
    >"$work/board.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
    [ -S "$BOARDSIM_SOCKET" ] && break
    sleep 0.05
done
[ -S "$BOARDSIM_SOCKET" ] || fail "the board did not start: $(cat "$work/board.log")"
"$bin/smartfan-sim" >"$work/daemon.log" 2>&1 &
pids=("$!" "${pids[@]}")  # the daemon ends before its board
health=$work/root/sys/kernel/config/platform/hw_info/health
for _ in $(seq 100); do
    [ -s "$health" ] && break
    sleep 0.1
done
[ -s "$health" ] || fail "no health report within 10 s: $(cat "$work/daemon.log")"

while IFS= read -r line; do
    [ -n "$line" ] || continue
    command=${line//build\/run\//$bin/}
    if out=$(bash -c "$command" 2>&1); then
        echo "ok - $line"
        printf '%s\n' "$out" | sed 's/^/    /'
    else
        printf '%s\n' "$out" | sed 's/^/    /' >&2
        fail "$line"
    fi
done <<<"$block"

# What the block did shows on the board.
state=$("$bin/boardsim" ctl state)
python3 - "$state" <<'PY' || fail "the board does not show what the block did"
import json, sys
state = json.loads(sys.argv[1])
assert state["thermal"]["load"] == 0.9, state["thermal"]
assert state["fans"][1]["stalled"] is True, state["fans"][1]
assert state["psus"][1]["present"] is False, state["psus"][1]
PY
echo "ok - the board shows the load, the stalled fan and the pulled supply"
