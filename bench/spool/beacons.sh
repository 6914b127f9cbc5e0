#!/usr/bin/env bash
# GET "/imp_url" impression beacons with the statistics spool on against the same
# binary with it off (rows queued in memory only), both against one private
# ClickHouse, measured with wrk in alternating rounds of one run. Reports beacons
# per second and CPU seconds of the service per answered beacon (from
# /proc/<pid>/stat), each as the median over the rounds and as a ratio spool/off.
# Afterwards every answered beacon of both must be a row of "ssp_vx_win_stats".
# Usage: bench/spool/beacons.sh [rounds] [seconds] [connections] [build dir]
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
rounds=${1:-5}
seconds=${2:-5}
connections=${3:-64}
build=${4:-$ORVANE_ROOT/build}

install_packages wrk redis-server clickhouse-server clickhouse-client
[ -x "$build/ssp-main/orvane-ssp" ] || build_tree "$build" -DCMAKE_BUILD_TYPE=Release

tmp=$(mktemp -d /tmp/orvane-spool-bench.XXXXXX)
chmod 755 "$tmp"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    stop_stores "$tmp"
    rm -rf "$tmp"
}
trap cleanup EXIT

start_stores "$tmp"
rows() { clickhouse-client --port "$ch_port" --query 'SELECT count() FROM Orvane.ssp_vx_win_stats'; }
make_certificate "$tmp/tls" localhost

# start_service NAME SPOOL: starts one instance, a child of this shell; sets
# `port` and `pid`.
start_service() {
    local name=$1 spool=$2
    port=$(free_port)
    mkdir -p "$tmp/$name/log"
    ORVANE_WORKSPACE="$tmp/$name" ORVANE_SPOOL=$spool ORVANE_HTTP_PORT=$port ORVANE_HTTPS_PORT=$(free_port) \
        ORVANE_ADMIN_ADDR=127.0.0.1:$(free_port) ORVANE_TLS_DIR="$tmp/tls" ORVANE_ROLLUP=off \
        ORVANE_AUCTION_PRICE_KEY=benchbenchben ORVANE_OPENRTB_PRICE_KEY=benchbenchben ORVANE_LINK_KEY=bench \
        ORVANE_REDIS_ADDR=127.0.0.1:$redis_port ORVANE_CLICKHOUSE_ADDR=127.0.0.1:$ch_port \
        "$build/ssp-main/orvane-ssp" >/dev/null 2>&1 &
    pid=$!
    pids+=("$pid")
}
start_service on on
on_port=$port
on_pid=$pid
start_service off off
off_port=$port
off_pid=$pid
wait_tcp "$on_port" 20 || die "service with the spool did not start"
wait_tcp "$off_port" 20 || die "service without the spool did not start"

# Signed as the service signs its beacons: an unsigned one would be answered but not recorded.
query=$(signed_query /imp_url \
    'zoneid=12&bidderid=7&requestid=4f1c2a9e-8d3b-4c5a-9e7f-0a1b2c3d4e5f&banner_type=banner&won_price=0.05' bench)
for port in "$on_port" "$off_port"; do
    curl -fsS "http://127.0.0.1:$port/imp_url?$query" >/dev/null || die "service does not answer"
done
ls "$tmp/on/spool/ssp_vx_win_stats/"*.seg >/dev/null 2>&1 || die "the spool holds no segment"
[ ! -e "$tmp/off/spool" ] || die "ORVANE_SPOOL=off made a spool"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Every measured request a beacon of its own (the service records a repeat nowhere):
# BEACONS signed beacons per round, sent by beacons.lua; past them a round repeats.
beacons=${BEACONS:-1000000}

# measure PORT PID: "beacons/s answers cpu_seconds_per_answer" of one round.
measure() {
    local port=$1 pid=$2 before after out file
    file=$(mktemp "$tmp/beacons.XXXXXX")
    signed_beacons "$beacons" bench "$file"
    before=$(cpu_ticks "$pid")
    out=$(BEACON_FILE=$file WRK_THREADS=2 wrk -t2 -c"$connections" -d"${seconds}s" \
        -s "$(dirname "$0")/../beacon/beacons.lua" "http://127.0.0.1:$port" |
        awk '/requests in/ {n = $1} /Non-2xx/ {bad = $NF} /Requests\/sec/ {r = $2} END {print r, n, bad + 0}')
    after=$(cpu_ticks "$pid")
    rm -f "$file"
    read -r rps n bad <<<"$out"
    [ "$bad" -eq 0 ] || die "$bad answers were not 2xx"
    awk -v r="$rps" -v n="$n" -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%s %d %.3e\n", r, n, t / hz / n }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for port in "$on_port" "$off_port"; do  # warm-up
    wrk -t2 -c"$connections" -d2s "http://127.0.0.1:$port/imp_url?$query" >/dev/null
done
before=$(rows)
answers=0
distinct=0
rps_ratios=()
cpu_ratios=()
on_rps=()
off_rps=()
on_cpu=()
off_cpu=()
# Alternating rounds, the order flipped each time, so that a neighbour's load on a
# shared machine falls on both alike.
for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
        read -r r1 n1 c1 < <(measure "$on_port" "$on_pid")
        read -r r0 n0 c0 < <(measure "$off_port" "$off_pid")
    else
        read -r r0 n0 c0 < <(measure "$off_port" "$off_pid")
        read -r r1 n1 c1 < <(measure "$on_port" "$on_pid")
    fi
    answers=$((answers + n1 + n0))
    distinct=$((distinct + (n1 < beacons ? n1 : beacons) + (n0 < beacons ? n0 : beacons)))
    on_rps+=("$r1")
    off_rps+=("$r0")
    on_cpu+=("$c1")
    off_cpu+=("$c0")
    rps_ratios+=("$(awk -v a="$r1" -v b="$r0" 'BEGIN { printf "%.3f", a / b }')")
    cpu_ratios+=("$(awk -v a="$c1" -v b="$c0" 'BEGIN { printf "%.3f", a / b }')")
    echo "round $round: spool $r1/s ${c1}s CPU per beacon; off $r0/s ${c0}s CPU per beacon" >&2
done

# Rows reach ClickHouse in batches; wait until the count stops growing.
recorded=0
last=-1
for _ in $(seq 1 60); do
    recorded=$(($(rows) - before))
    [ "$recorded" -eq "$last" ] && [ "$recorded" -ge "$distinct" ] && break
    last=$recorded
    sleep 1
done

echo "GET /imp_url, keep-alive off, $connections connections, $rounds alternating rounds of ${seconds}s each"
echo "beacons/s, spool on:  median $(printf '%s\n' "${on_rps[@]}" | median)"
echo "beacons/s, spool off: median $(printf '%s\n' "${off_rps[@]}" | median)"
echo "CPU s per beacon, on:  median $(printf '%s\n' "${on_cpu[@]}" | median)"
echo "CPU s per beacon, off: median $(printf '%s\n' "${off_cpu[@]}" | median)"
echo "ratio beacons/s on/off, per round: ${rps_ratios[*]}; median $(printf '%s\n' "${rps_ratios[@]}" | median) (goal >= 0.9)"
echo "ratio CPU per beacon on/off, per round: ${cpu_ratios[*]}; median $(printf '%s\n' "${cpu_ratios[@]}" | median)"
echo "rows:    $recorded in ssp_vx_win_stats for $answers answered beacons, $distinct of them distinct"
[ "$recorded" -ge "$distinct" ] || die "beacons without their row"
