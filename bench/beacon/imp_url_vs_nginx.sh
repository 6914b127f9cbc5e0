#!/usr/bin/env bash
# GET "/imp_url" impression beacons on the service's plain port against nginx's
# `return 200`, both closing the connection after every answer, measured with wrk
# in one run. Afterwards every beacon the service answered must be a row of
# "ssp_vx_win_stats" in a private ClickHouse.
# Usage: bench/beacon/imp_url_vs_nginx.sh [seconds] [connections] [build dir]
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
seconds=${1:-10}
connections=${2:-64}
build=${3:-$ORVANE_ROOT/build}

install_packages nginx-light wrk redis-server clickhouse-server clickhouse-client
[ -x "$build/ssp-main/orvane-ssp" ] || build_tree "$build" -DCMAKE_BUILD_TYPE=Release

tmp=$(mktemp -d /tmp/orvane-beacon.XXXXXX)
chmod 755 "$tmp"
cleanup() {
    stop_by_pidfile "$tmp/nginx/nginx.pid"
    stop_pid "${ssp_pid:-}"
    stop_stores "$tmp"
    rm -rf "$tmp"
}
trap cleanup EXIT

start_stores "$tmp"
rows() { clickhouse-client --port "$ch_port" --query 'SELECT count() FROM Orvane.ssp_vx_win_stats'; }

nginx_port=$(free_port)
start_nginx "$tmp/nginx" "
    keepalive_timeout 0;
    server {
        listen 127.0.0.1:$nginx_port;
        location = /imp_url { return 200; }
    }"

mkdir -p "$tmp/ws/log"
make_certificate "$tmp/tls" localhost
ssp_port=$(free_port)
ORVANE_WORKSPACE="$tmp/ws" ORVANE_HTTP_PORT=$ssp_port ORVANE_HTTPS_PORT=$(free_port) ORVANE_ADMIN_ADDR=127.0.0.1:$(free_port) ORVANE_TLS_DIR="$tmp/tls" \
    ORVANE_AUCTION_PRICE_KEY=benchbenchben ORVANE_OPENRTB_PRICE_KEY=benchbenchben ORVANE_LINK_KEY=bench \
    ORVANE_REDIS_ADDR=127.0.0.1:$redis_port ORVANE_CLICKHOUSE_ADDR=127.0.0.1:$ch_port \
    "$build/ssp-main/orvane-ssp" >/dev/null 2>&1 &
ssp_pid=$!
wait_tcp "$ssp_port" 20 || die "service did not start"
wait_tcp "$nginx_port" 20 || die "nginx did not start"

# Signed as the service signs its beacons: an unsigned one would be answered but not recorded.
query=$(signed_query /imp_url \
    'zoneid=12&bidderid=7&requestid=4f1c2a9e-8d3b-4c5a-9e7f-0a1b2c3d4e5f&banner_type=banner&won_price=0.05' bench)
curl -fsS "http://127.0.0.1:$nginx_port/imp_url?$query" >/dev/null || die "nginx does not answer"
curl -fsS "http://127.0.0.1:$ssp_port/imp_url?$query" >/dev/null || die "service does not answer"

# Every request a beacon of its own (the service records a repeat nowhere): BEACONS
# signed beacons per round, in a file each, sent by beacons.lua; past them a round repeats.
beacons=${BEACONS:-1000000}
beacon_file() { signed_beacons "$beacons" bench "$tmp/beacons.txt"; echo "$tmp/beacons.txt"; }
sent_beacons=0

# wrk_total ARGS...: requests per second and the number of answers, on one line.
wrk_total() {
    wrk "$@" | awk '/requests in/ {n = $1} /Non-2xx/ {bad = $NF} /Requests\/sec/ {r = $2}
                    END {print r, n, bad + 0}'
}

wrk -t2 -c"$connections" -d2s "http://127.0.0.1:$nginx_port/imp_url?$query" >/dev/null  # warm-up
# Alternating rounds, so that a neighbour's load on a shared machine falls on both alike.
before=$(rows)
nginx_rps=0
ssp_rps=0
ssp_answers=0
ssp_bad=0
for _ in 1 2; do
    read -r rps _ _ < <(wrk_total -t2 -c"$connections" -d"${seconds}s" "http://127.0.0.1:$nginx_port/imp_url?$query")
    nginx_rps=$(awk -v a="$nginx_rps" -v b="$rps" 'BEGIN { print a + b / 2 }')
    read -r rps answers bad < <(BEACON_FILE=$(beacon_file) WRK_THREADS=2 wrk_total -t2 -c"$connections" \
        -d"${seconds}s" -s "$(dirname "$0")/beacons.lua" "http://127.0.0.1:$ssp_port")
    sent_beacons=$((sent_beacons + (answers < beacons ? answers : beacons)))
    ssp_rps=$(awk -v a="$ssp_rps" -v b="$rps" 'BEGIN { print a + b / 2 }')
    ssp_answers=$((ssp_answers + answers))
    ssp_bad=$((ssp_bad + bad))
done

# Rows reach ClickHouse in batches; wait until the count stops growing.
recorded=0
last=-1
for _ in $(seq 1 60); do
    recorded=$(( $(rows) - before ))
    [ "$recorded" -eq "$last" ] && [ "$recorded" -ge "$sent_beacons" ] && break
    last=$recorded
    sleep 1
done

ratio=$(awk -v a="$ssp_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')
echo "GET /imp_url with keep-alive off, $connections connections, two alternating rounds of ${seconds}s each"
echo "nginx:   $nginx_rps req/s"
echo "service: $ssp_rps req/s ($ssp_answers answers, $ssp_bad not 2xx)"
echo "ratio:   $ratio (goal >= 0.80)"
# wrk stops counting at the deadline; beacons then in flight were still recorded.
echo "rows:    $recorded in ssp_vx_win_stats for $ssp_answers answered beacons, $sent_beacons of them distinct"
[ "$recorded" -ge "$sent_beacons" ] || die "beacons without their row"
