#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The fleet's view of one simulated switch, end to end: a board and the daemon
# on it; the metrics writer ('boardctl-sim health --prometheus --output', every
# second, as smartfan-metrics.timer runs it every 15 s) into a textfile
# directory; Debian's node exporter with only its textfile collector; Debian's
# Prometheus scraping it every second with the shipped alert rules. Through
# Prometheus's HTTP API: the gauges carry the board's values; a faulted fan
# fires SmartfanFanFailed; a pulled supply fires SmartfanPsuAbsent and no
# input-voltage alert; the daemon stopped fires SmartfanHealthReportStale.
#
#   end_to_end.sh NETNS_RUN BOARDSIM SMARTFAN_SIM BOARDCTL_SIM RULES WORK_DIR
#
# It runs in a network namespace of its own (loopback only, made by the
# tests' netns-run), so its ports are nobody else's; every process it starts is ended when it ends, also on
# failure. The rules' 'for:' durations are cut to 2 s (the rules are the
# shipped ones otherwise, thresholds included); tests/monitoring's promtool
# test checks them as shipped.
set -euo pipefail
netns_run=$1 boardsim=$2 smartfan=$3 boardctl=$4 rules=$5 work=$6

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for program in prometheus prometheus-node-exporter python3; do
    command -v "$program" >/dev/null ||
        fail "$program is not installed (scripts/setup.sh installs it)"
done

# Into a network namespace of our own, with its loopback up (status 125
# from netns-run: none can be made here, and it said why).
if [ -z "${SMARTFAN_E2E_IN_NETNS:-}" ]; then
    exec "$netns_run" env SMARTFAN_E2E_IN_NETNS=1 "$0" "$@"
fi

rm -rf "$work"
mkdir -p "$work/root/sys/kernel/config/platform/hw_info" "$work/textfile" "$work/data"
mkdir -m 0700 "$work/board"
export BOARDSIM_SOCKET=$work/board/board.sock
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
started() { pids+=("$!"); }

# until_true SECONDS WHAT COMMAND...: polls every half second.
until_true() {
    local seconds=$1 what=$2
    shift 2
    local end=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $end ] || fail "$what: not within $seconds s"
        sleep 0.5
    done
    echo "ok - $what ($((seconds - end + SECONDS)) s)"
}

# The board, with one sensor pinned, and the daemon on it.
"$boardsim" serve --socket "$BOARDSIM_SOCKET" --root "$work/root" >"$work/board.log" 2>&1 &
started
board_serves() { "$boardsim" ctl state >/dev/null 2>&1; }
until_true 10 "the board serves" board_serves
"$boardsim" ctl set temp Q5 41 >/dev/null
"$smartfan" >"$work/daemon.log" 2>&1 &
started
daemon=$!

# The metrics writer, as the timer runs it.
(while :; do
    "$boardctl" health --prometheus --output "$work/textfile/smartfan.prom" 2>>"$work/writer.log" || true
    sleep 1
done) &
started

prometheus-node-exporter --web.listen-address=127.0.0.1:9100 --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$work/textfile" >"$work/node-exporter.log" 2>&1 &
started

sed -E 's/^( *for: ).*/\12s/' "$rules" >"$work/rules.yml"
cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $work/rules.yml
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ["127.0.0.1:9100"]
EOF
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address=127.0.0.1:9090 >"$work/prometheus.log" 2>&1 &
started

# Prometheus's HTTP API, read with python3's urllib.
api() {
    python3 - "$@" <<'PY'
import json, sys, urllib.parse, urllib.request
base = "http://127.0.0.1:9090/api/v1/"
if sys.argv[1] == "query":
    # The value of each series, "labels value" a line.
    url = base + "query?" + urllib.parse.urlencode({"query": sys.argv[2]})
    for r in json.load(urllib.request.urlopen(url, timeout=5))["data"]["result"]:
        labels = ",".join(f"{k}={v}" for k, v in sorted(r["metric"].items())
                          if k not in ("__name__", "instance", "job"))
        print(labels, r["value"][1])
else:
    # The alerts, "alertname name state" a line.
    for a in json.load(urllib.request.urlopen(base + "alerts", timeout=5))["data"]["alerts"]:
        print(a["labels"]["alertname"], a["labels"].get("name", "-"), a["state"])
PY
}
query() { api query "$1"; }
alerts() { api alerts; }
value_is() { [ "$(query "$1" 2>/dev/null)" = "$2" ]; }
firing() { alerts 2>/dev/null | grep -qx "$1 $2 firing"; }
no_input_alert() {
    local now
    now=$(alerts)
    ! grep -q '^SmartfanPsuInput' <<<"$now" || fail "an input-voltage alert for a pulled supply: $now"
}
dump() {
    echo "# alerts:"
    alerts | sed 's/^/#   /'
    echo "# textfile:"
    sed 's/^/#   /' "$work/textfile/smartfan.prom"
}
trap 'status=$?; [ $status -eq 0 ] || dump || true; stop_all; exit $status' EXIT

# The gauges, with the board's values.
until_true 60 "Prometheus has the report" value_is smartfan_health_report_readable " 1"
until_true 20 "the pinned sensor's reading" value_is 'smartfan_temperature_celsius{name="Q5"}' "name=Q5 41"
value_is 'smartfan_psu_input_volts' $'name=PSUL 230\nname=PSUR 230' || fail "supply inputs: $(query smartfan_psu_input_volts)"
value_is 'count(smartfan_fan_status == 0)' " 5" || fail "fan statuses: $(query smartfan_fan_status)"
value_is 'count(smartfan_fan_speed_rpm > 1000)' " 5" || fail "fan speeds: $(query smartfan_fan_speed_rpm)"
value_is 'count(smartfan_temperature_status == 0)' " 7" || fail "sensor statuses: $(query smartfan_temperature_status)"
[ -n "$(query 'time() - smartfan_health_report_timestamp_seconds < 10')" ] ||
    fail "the report's time: $(query smartfan_health_report_timestamp_seconds), now $(query 'time()')"
echo "ok - gauges: the board's values, five fans and seven sensors OK, the report's time recent"
# Until the first report the writer says there is none: that passes.
no_alerts() { [ -z "$(alerts 2>/dev/null)" ]; }
until_true 20 "no alert on a healthy board" no_alerts

# A faulted fan and a pulled supply.
"$boardsim" ctl fan 1 fault >/dev/null
"$boardsim" ctl psu 1 absent >/dev/null
until_true 60 "the faulted fan fires SmartfanFanFailed for FAN2" firing SmartfanFanFailed FAN2
until_true 60 "the pulled supply fires SmartfanPsuAbsent for PSUR" firing SmartfanPsuAbsent PSUR
value_is 'smartfan_psu_input_volts' 'name=PSUL 230' || fail "supply inputs: $(query smartfan_psu_input_volts)"
value_is 'smartfan_psu_status{name="PSUR"}' 'name=PSUR 3' || fail "PSUR: $(query smartfan_psu_status)"
no_input_alert
value_is 'count_over_time(ALERTS{alertname=~"SmartfanPsuInput.*"}[10m])' "" ||
    fail "an input-voltage alert was pending or firing: $(query 'ALERTS')"
echo "ok - no input-voltage alert for the pulled supply, ever"

# The daemon stopped: its report ages.
kill -USR1 "$daemon"
until_true 90 "the daemon stopped fires SmartfanHealthReportStale" firing SmartfanHealthReportStale -
no_input_alert
grep -q 'the daemon may not be running' "$work/writer.log" ||
    fail "the writer did not call the report stale: $(tail -3 "$work/writer.log")"
echo "ok - the writer calls the report stale"
echo "ok - all"
