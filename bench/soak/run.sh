#!/usr/bin/env bash
# The soak run: steady mixed traffic (bench/soak/traffic.py) against the service
# as an operator runs it (stdout to a file, Redis and ClickHouse receiving rows,
# the roll-up off so the raw rows stay to be counted) while the things it
# depends on fail: ClickHouse is killed (SIGKILL) and restarted three times,
# Redis restarted twice, and the service itself killed with SIGKILL once and
# started again on the same workspace. Afterwards the raw tables must hold
# exactly one row per answered event that records one (bench/soak/check.py),
# and the service's resident memory and open descriptors must be back near
# their baseline.
# Usage: bench/soak/run.sh [seconds] [ad requests per second] [idle connections]
# ORVANE_BUILD names the build tree (default build/, built Release when missing).
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
seconds=${1:-600}
rate=${2:-40}
idle=${3:-2000}
here=$(cd "$(dirname "$0")" && pwd)
build=${ORVANE_BUILD:-$ORVANE_ROOT/build}

install_packages redis-server clickhouse-server clickhouse-client python3
[ -x "$build/ssp-main/orvane-ssp" ] || build_tree "$build" -DCMAKE_BUILD_TYPE=Release
ulimit -n "$(ulimit -Hn)"

tmp=$(mktemp -d /tmp/orvane-soak.XXXXXX)
chmod 755 "$tmp"
ssp_pid= dsp_pid= traffic_pid=
cleanup() {
    stop_pid "$traffic_pid" "$ssp_pid" "$dsp_pid"
    stop_stores "$tmp"
    [ -n "${ORVANE_SOAK_KEEP:-}" ] && echo "kept: $tmp" >&2 || rm -rf "$tmp"
}
trap cleanup EXIT
log() { printf '%(%H:%M:%S)T %s\n' -1 "$*"; }

dsp_port=$(free_port); : $((RANDOM))
http_port=$(free_port); : $((RANDOM))
tls_port=$(free_port); : $((RANDOM))
admin_port=$(free_port)
start_stores "$tmp"
make_certificate "$tmp/tls" localhost
mkdir -p "$tmp/ws/log"

python3 "$here/dsp.py" --port "$dsp_port" --slow-ms 600 &
dsp_pid=$!
wait_tcp "$dsp_port" 20 || die "the stand-in bidders did not start"

# The bidders and their notice URLs are stand-ins on 127.0.0.1, which the
# service refuses to call unless told otherwise.
start_service() {
    ORVANE_WORKSPACE="$tmp/ws" ORVANE_HTTP_PORT=$http_port ORVANE_HTTPS_PORT=$tls_port ORVANE_DSP_ALLOW=127.0.0.1,::1 \
        ORVANE_ADMIN_ADDR=127.0.0.1:$admin_port ORVANE_TLS_DIR="$tmp/tls" ORVANE_PUBLIC_HOST=127.0.0.1:$http_port \
        ORVANE_AUCTION_PRICE_KEY=soaksoaksoaks ORVANE_OPENRTB_PRICE_KEY=soaksoaksoaks ORVANE_LINK_KEY=soak \
        ORVANE_REDIS_ADDR=127.0.0.1:$redis_port ORVANE_CLICKHOUSE_ADDR=127.0.0.1:$ch_port ORVANE_ROLLUP=off \
        "$build/ssp-main/orvane-ssp" >>"$tmp/ssp.out" 2>>"$tmp/ssp.err" &
    ssp_pid=$!
    wait_tcp "$http_port" 20 || die "service did not start: $(tail -5 "$tmp/ssp.err")"
}
usage() {  # usage LABEL: the service's anonymous resident memory and open descriptors
    # (the spool's mapped segments are file pages, counted apart).
    local rss anon fds
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$ssp_pid/status")
    anon=$(awk '/RssAnon/ { print $2 }' "/proc/$ssp_pid/status")
    fds=$(find "/proc/$ssp_pid/fd" -mindepth 1 -maxdepth 1 | wc -l)
    log "$1: resident $((rss / 1024)) MB ($((anon / 1024)) MB anonymous), $fds descriptors" >&2
    echo "$anon $fds"
}
alive() { kill -0 "$ssp_pid" 2>/dev/null || die "the service died: $(tail -5 "$tmp/ssp.err")"; }
kill_clickhouse() { log "ClickHouse: SIGKILL"; kill -9 "$(cat "$tmp/clickhouse/clickhouse.pid")"; }
start_clickhouse_again() { log "ClickHouse: start"; start_clickhouse "$tmp/clickhouse" "$ch_port" "$ch_http_port"; }
restart_redis() { log "Redis: restart"; stop_by_pidfile "$tmp/redis/redis.pid"; sleep 2; start_redis "$tmp/redis" "$redis_port"; }

start_service
sleep 2
idle_usage=$(usage "before any traffic")
log "soak: $seconds s, $rate ad requests/s (five bidders each, links followed), $idle idle connections"
python3 "$here/traffic.py" --port "$http_port" --dsp-port "$dsp_port" --rate "$rate" --seconds "$seconds" \
    --idle "$idle" --out "$tmp/summary.json" &
traffic_pid=$!

# The faults, at fixed shares of the run.
at() {  # at SHARE: sleeps until SHARE (percent) of the run has passed, checking the service
    local until=$((start + seconds * $1 / 100))
    while [ "$(date +%s)" -lt "$until" ]; do alive; sleep 1; done
}
start=$(date +%s)
at 8;  first=$(usage "baseline (first process)")
at 10; kill_clickhouse; at 14; start_clickhouse_again
at 25; restart_redis
at 35; kill_clickhouse; at 39; start_clickhouse_again
at 48; log "service: SIGKILL and start again"; kill -9 "$ssp_pid"; wait "$ssp_pid" 2>/dev/null || true; start_service
at 58; baseline=$(usage "baseline (after the restart)")
at 65; kill_clickhouse; at 70; start_clickhouse_again
at 78; restart_redis
wait "$traffic_pid"
traffic_pid=
alive
log "traffic done; waiting for the statistics to drain"
rows() { clickhouse-client --port "$ch_port" --query "SELECT (SELECT count() FROM Orvane.ssp_vx_request_stats) + (SELECT count() FROM Orvane.ssp_vx_response_stats) + (SELECT count() FROM Orvane.ssp_vx_win_stats) + (SELECT count() FROM Orvane.ssp_vx_vast_stats)"; }
last=-1 steady=0
for _ in $(seq 1 120); do
    now=$(rows)
    if [ "$now" = "$last" ]; then steady=$((steady + 1)); else steady=0; fi
    [ "$steady" -ge 10 ] && break
    last=$now
    sleep 1
done
sleep 20  # the idle connections' last closes
end=$(usage "after the run")
awk -v i="$idle_usage" -v a="$baseline" -v b="$end" 'BEGIN { split(i, z, " "); split(a, x, " "); split(b, y, " ");
    printf "anonymous memory after the run: %.2f of the in-load baseline; descriptors: %d before any traffic, %d in load, %d after\n",
        y[1] / x[1], z[2], x[2], y[2] }'
kill "$ssp_pid"
status=0
wait "$ssp_pid" || status=$?
ssp_pid=
log "service stopped with SIGTERM, exit status $status"
grep -c "clickhouse connected" "$tmp/ssp.out" | xargs printf 'ClickHouse connections opened: %s\n'
python3 "$here/check.py" --clickhouse-port "$ch_port" "$tmp/summary.json"
