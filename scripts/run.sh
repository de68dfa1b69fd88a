#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing for it, builds only the programs it runs (in
# build/run, without the tests), and runs the daemon on the simulated board
# with a live view of the board. Ctrl-C ends the view, sends the daemon
# signal 10, waits for it to end, and stops the simulated board.
#
# The board answers at the socket the simulated programs look in when
# BOARDSIM_SOCKET is unset, so a second terminal reaches it with no variable;
# where a board answers there already, this one takes a socket of its own and
# the script prints the line that names it. The board removes its socket when
# it ends, and only its own.
#
# The board and the daemon run in a network namespace of their own
# (netns-run), so that the heartbeats on 127.0.0.1 port 11000 meet neither
# the test suite nor another daemon on this machine. The socket is a path in
# the file system, reached from outside the namespace as from inside. Where
# no namespace can be made, they use the host's loopback, and the script
# says why.
set -euo pipefail

usage() {
    local names
    names=$(cd "$(dirname "$0")/../sim/scenarios" && ls -- *.scenario | sed 's/\.scenario$//' | paste -sd' ')
    cat <<EOF
Usage: scripts/run.sh [b|br] [--scenario NAME] [--built DIR]
Runs the fan-control daemon on the simulated board with a live view of the
board, after installing what is missing (Debian packages) and building the
programs in build/run. Ctrl-C ends it all.

  b|br             the switch model: b (KVR-T5210B, the default) or br (KVR-T5210BR)
  --scenario NAME  run a scenario's timed commands on the board: NAME is one of
                   $names
                   (sim/scenarios/NAME.scenario), or the path of a scenario file
  --built DIR      run the programs already built in DIR (a build folder);
                   install and build nothing
  -h, --help       show this text and exit

From another terminal, build/run/boardsim ctl and build/run/boardctl-sim reach
the board with BOARDSIM_SOCKET unset. Where a board answers at that default
socket already, the demo's board takes a socket of its own and the script
prints the export line that names it. The daemon's and the board's output go
to build/run/smartfan.log (DIR/smartfan.log with --built).
EOF
}

refuse() {
    echo "run.sh: $1" >&2
    echo "Run 'scripts/run.sh --help' for more information." >&2
    exit 2
}

model=b
scenario=
built=
while [ $# -gt 0 ]; do
    case $1 in
        b | br) model=$1 ;;
        -h | --help) usage; exit 0 ;;
        --scenario | --built)
            [ $# -ge 2 ] || refuse "$1 needs a value"
            if [ "$1" = --scenario ]; then scenario=$2; else built=$2; fi
            shift ;;
        --scenario=*) scenario=${1#*=} ;;
        --built=*) built=${1#*=} ;;
        *) refuse "unexpected argument '$1'" ;;
    esac
    shift
done

# Paths the user gave are taken from where the script was started.
if [ -n "$scenario" ]; then
    named="$(dirname "$0")/../sim/scenarios/$scenario.scenario"
    if [[ $scenario != */* ]] && [ -f "$named" ]; then
        scenario=$(realpath -- "$named")
    elif [ -f "$scenario" ]; then
        scenario=$(realpath -- "$scenario")
    else
        refuse "--scenario $scenario: neither a scenario of sim/scenarios nor a file"
    fi
fi
if [ -n "$built" ]; then
    [ -x "$built/boardsim" ] || refuse "--built $built: no boardsim built there"
    built=$(realpath -- "$built")
fi
cd "$(dirname "$0")/.."

bin=${built:-build/run}
# Set when the script runs itself again inside the namespace.
if [ -z "${SMARTFAN_RUN_IN_NETNS:-}" ]; then
    if [ -z "$built" ]; then
        scripts/setup.sh run
        cmake --preset run >/dev/null
        cmake --build --preset run
    fi
    if why=$("$bin/tests/netns-run" true 2>&1); then
        SMARTFAN_RUN_IN_NETNS=1 exec "$bin/tests/netns-run" scripts/run.sh "$model" \
            ${scenario:+--scenario "$scenario"} --built "$(realpath -- "$bin")"
    fi
    echo "${why#netns-run: }: the board receives the heartbeats on the host's 127.0.0.1 port 11000" >&2
fi
unset SMARTFAN_RUN_IN_NETNS
# The programs as the user would type them from the top of the tree.
shown=${bin#"$PWD/"}

run=$(mktemp -d /tmp/smartfan-run-XXXXXX)
# Ctrl-C (or a termination signal, or a hangup) at any moment from here on
# ends the view, sends the daemon signal 10, waits for it, stops the board
# and removes the run directory: whatever of them has started by then.
board="" daemon="" view="" daemon_status=""
stop() {
    trap - INT TERM HUP
    # A signal between starting a program and noting its PID: $! names it.
    local last=$!
    if [ -z "$board" ]; then
        board=$last
    elif [ -z "$daemon" ] && [ "$last" != "$board" ]; then
        daemon=$last
    elif [ -n "$daemon" ] && [ -z "$view" ] && [ "$last" != "$daemon" ]; then
        view=$last
    fi
    # The view first, so that it gives the terminal back before anything
    # else is written to it.
    if [ -n "$view" ]; then
        kill -TERM "$view" 2>/dev/null || true
        wait "$view" 2>/dev/null || true
    fi
    if [ -n "$daemon" ] && [ -z "$daemon_status" ]; then
        kill -USR1 "$daemon" 2>/dev/null || true
        daemon_status=0
        wait "$daemon" || daemon_status=$?
    fi
    # The board removes its socket as it ends.
    if [ -n "$board" ]; then kill -TERM "$board" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$run"
    # The terminal may be gone (a hangup): nothing above depends on this line.
    if [ -n "$daemon_status" ]; then echo "smartfan ended with status $daemon_status" >&2 || true; fi
    exit "${1:-0}"
}
trap stop INT TERM HUP

mkdir -p "$run/root/sys/kernel/config/platform/hw_info"

# The log is the build folder's while this demo holds its lock (the board,
# the daemon and the view inherit it); a second demo at the same time writes
# its own in the run directory, which goes when it ends.
log=$bin/smartfan.log
exec 9>>"$log"
if ! flock -n 9; then
    exec 9>&-
    log=$run/smartfan.log
fi
: >"$log"

# The board on socket, in a session of its own so that Ctrl-C reaches only
# this script, which then stops everything in order. True once it listens;
# false, with its reason in the log, when it ended instead.
start_board() {
    local from
    from=$(($(wc -l <"$log") + 1))
    setsid "$bin/boardsim" serve --socket "$1" --root "$run/root" --model "$model" \
        --heartbeat 11000 ${scenario:+--scenario "$scenario"} >>"$log" 2>&1 &
    board=$!
    for _ in $(seq 200); do
        tail -n "+$from" "$log" | grep -F " listening on $1" >/dev/null && return 0
        if ! kill -0 "$board" 2>/dev/null; then
            wait "$board" || true
            why=$(tail -n "+$from" "$log" | sed 's/^Error: //')
            return 1
        fi
        sleep 0.05
    done
    why="it did not listen within 10 s"
    kill -TERM "$board" 2>/dev/null || true
    return 1
}

# The socket that the simulated programs look in when BOARDSIM_SOCKET is
# unset (sim/wire/wire.cpp).
default=/tmp/boardsim-$(id -u)/boardsim.sock
socket=$default
if ! start_board "$socket"; then
    # Only a default socket that someone else holds (or a directory of it
    # that is not this user's alone) gives way to a socket of the demo's own.
    if ! grep -qF "$(dirname "$default")" <<<"$why"; then
        echo "the simulated board did not start: $why" >&2
        rm -rf "$run"
        exit 1
    fi
    socket=$run/boardsim.sock
    echo "$why: this demo's board takes a socket of its own" >&2
    if ! start_board "$socket"; then
        echo "the simulated board did not start: $why" >&2
        rm -rf "$run"
        exit 1
    fi
fi
export BOARDSIM_SOCKET=$socket

echo "smartfan runs on the simulated KVR-T5210${model^^} board${scenario:+, scenario $(basename "$scenario" .scenario)}; Ctrl-C stops it." >&2
echo "The daemon's and the board's output: ${log#"$PWD/"}" >&2
if [ "$socket" != "$default" ]; then
    echo "In another terminal: export BOARDSIM_SOCKET=$socket" >&2
    echo "then: $shown/boardsim ctl set load 0.9; $shown/boardctl-sim status" >&2
else
    echo "In another terminal: $shown/boardsim ctl set load 0.9; $shown/boardctl-sim status" >&2
fi
"$bin/smartfan-sim" >>"$log" 2>&1 &
daemon=$!
# On a terminal the view takes the screen until it ends, as top does.
"$bin/boardsim" view --log "${log#"$PWD/"}" &
view=$!


wait "$daemon" && daemon_status=0 || daemon_status=$?
stop
