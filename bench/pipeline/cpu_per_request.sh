#!/usr/bin/env bash
# CPU time of the service process per answered ad request against nginx's CPU
# time per static answer, in one run, the service set up as an operator runs it:
# standard output to a file, Redis and ClickHouse running and receiving the rows,
# three DSPs answering at once (nginx, keep-alive on). Keep-alive is off on both
# measured sides. Two services run side by side, traffic lines on and off; rounds
# alternate nginx, on, off (wrk -t2). CPU seconds come from /proc/<pid>/stat over
# each wrk run.
# A third stand-in, exchange_floor, makes the same network exchanges per request
# (read the request, three keep-alive bidder calls, one Redis round trip, write
# the answer, close) with no other work: the floor under the service's figure.
# Then latency at a fixed offered rate, a quarter of the service's maximum (open
# loop, paced, a new connection per request): p50, p99, p99.9 for all three.
# CPU time is measured with every program free to run on every core. The latency
# runs that follow move the measured programs (both services, exchange_floor, the
# static nginx) to core 0 and the load generator, the bidders' nginx, Redis and
# ClickHouse to the other cores, so that a measured program's latency is its own
# and not its turn on a core shared with the load; the rate is a quarter of the
# service's maximum as measured so placed. ORVANE_BENCH_PIN=off, or one core,
# leaves the latency runs unplaced too.
# Usage: bench/pipeline/cpu_per_request.sh [seconds] [connections] [rounds]
# ORVANE_BUILD names the build tree (default build/, built Release when missing).
# ORVANE_BIDDER_FANOUT in the environment reaches both services.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/service.sh"
cores=$(nproc)
pin=""
if [ "${ORVANE_BENCH_PIN:-on}" != off ] && [ "$cores" -ge 2 ]; then
    pin="1-$((cores - 1))"  # the load's and the backends' cores; core 0 is the measured programs'
fi
seconds=${1:-10}
connections=${2:-64}
rounds=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)
build=${ORVANE_BUILD:-$ORVANE_ROOT/build}

install_packages nginx-light wrk curl redis-server clickhouse-server clickhouse-client
[ -x "$build/ssp-main/orvane-ssp" ] && [ -x "$build/bench/pipeline/paced_load" ] &&
    [ -x "$build/bench/pipeline/exchange_floor" ] \
    || build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCH=ON

tmp=$(mktemp -d /tmp/orvane-bench.XXXXXX)
chmod 755 "$tmp"
cleanup() {
    stop_pid "${on_pid:-}" "${off_pid:-}" "${floor_pid:-}"
    stop_by_pidfile "$tmp/static/nginx.pid"
    stop_backends "$tmp"
    rm -rf "$tmp"
}
trap cleanup EXIT

start_backends "$tmp"
ORVANE_TRAFFIC_LINES=on SSP_STDOUT="$tmp/on.out" start_ssp "$build" "$tmp/on"
on_pid=$ssp_pid on_port=$ssp_port
: $((RANDOM))
ORVANE_TRAFFIC_LINES=off SSP_STDOUT="$tmp/off.out" start_ssp "$build" "$tmp/off"
off_pid=$ssp_pid off_port=$ssp_port
check_bidders "$tmp" "$on_port"
check_bidders "$tmp" "$off_port"
: $((RANDOM))
floor_port=$(free_port)
"$build/bench/pipeline/exchange_floor" "$floor_port" "$dsp_port" "$redis_port" \
    "$tmp/www/answer.json" /bid1.json /bid2.json /bid3.json &
floor_pid=$!
wait_tcp "$floor_port" 20 || die "exchange_floor did not start"
# nginx's static answers come from an nginx of their own, so that it can be
# placed with the other measured programs.
: $((RANDOM))
static_port=$(free_port)
start_nginx "$tmp/static" "    server {
        listen 127.0.0.1:$static_port;
        keepalive_timeout 0;
        location / {
            root $tmp/www;
            default_type application/json;
        }
    }"
wait_tcp "$static_port" 20 || die "the static nginx did not start"

export AD_REQUEST_FILE="$tmp/request.json"
tick=$(getconf CLK_TCK)
nginx_pids=$(cat "$tmp/static/nginx.pid"; pgrep -P "$(cat "$tmp/static/nginx.pid")")

cpu_ticks() {  # cpu_ticks PID...: user + system time of the processes, in ticks
    local total=0 pid
    for pid in "$@"; do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$total"
}

# measure NAME URL "PIDS" [lua]: one wrk run; adds answered requests, CPU ticks and
# requests per second to the totals of NAME.
declare -A answered ticks rps_sum
measure() {
    local name=$1 url=$2 pids=$3 lua=${4:-} before after out n bad
    before=$(cpu_ticks $pids)
    if [ -n "$lua" ]; then
        out=$(wrk -t2 -c"$connections" -d"${seconds}s" -s "$lua" "$url")
    else
        out=$(wrk -t2 -c"$connections" -d"${seconds}s" "$url")
    fi
    after=$(cpu_ticks $pids)
    n=$(echo "$out" | awk '/requests in/ { print $1 }')
    bad=$(echo "$out" | awk '/Non-2xx/ { print $NF }')
    answered[$name]=$(( ${answered[$name]:-0} + n - ${bad:-0} ))
    ticks[$name]=$(( ${ticks[$name]:-0} + after - before ))
    rps_sum[$name]=$(awk -v a="${rps_sum[$name]:-0}" -v b="$(echo "$out" | awk '/Requests\/sec/ { print $2 }')" \
        'BEGIN { print a + b }')
}

say "warm-up"
wrk -t2 -c"$connections" -d2s "http://127.0.0.1:$static_port/answer.json" >/dev/null
wrk -t2 -c"$connections" -d2s -s "$here/post.lua" "http://127.0.0.1:$on_port/ssp_request" >/dev/null
wrk -t2 -c"$connections" -d2s -s "$here/post.lua" "http://127.0.0.1:$off_port/ssp_request" >/dev/null
wrk -t2 -c"$connections" -d2s -s "$here/post.lua" "http://127.0.0.1:$floor_port/ssp_request" >/dev/null
for r in $(seq "$rounds"); do
    say "round $r of $rounds"
    measure nginx "http://127.0.0.1:$static_port/answer.json" "$nginx_pids"
    measure on "http://127.0.0.1:$on_port/ssp_request" "$on_pid" "$here/post.lua"
    measure off "http://127.0.0.1:$off_port/ssp_request" "$off_pid" "$here/post.lua"
    measure floor "http://127.0.0.1:$floor_port/ssp_request" "$floor_pid" "$here/post.lua"
done

us_per() {  # us_per NAME: CPU microseconds per answered request
    awk -v t="${ticks[$1]}" -v hz="$tick" -v n="${answered[$1]}" 'BEGIN { printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0) }'
}
nginx_us=$(us_per nginx)
on_us=$(us_per on)
off_us=$(us_per off)
floor_us=$(us_per floor)
max_rps=$(awk -v s="${rps_sum[on]}" -v r="$rounds" 'BEGIN { printf "%d", s / r }')

# Latency: the measured programs on core 0, everything else on the other cores.
load() { "$@"; }
placement="no placement: every program on every core"
if [ -n "$pin" ]; then
    say "placing the measured programs on core 0, the load and backends on cores $pin"
    backends="$(cat "$tmp/nginx/nginx.pid" "$tmp/redis/redis.pid" "$tmp/clickhouse/clickhouse.pid")"
    backends="$backends $(pgrep -P "$(cat "$tmp/nginx/nginx.pid")" | tr '\n' ' ')"
    for pid in $floor_pid $nginx_pids; do
        taskset -a -p -c 0 "$pid" >/dev/null
    done
    for pid in $backends; do
        taskset -a -p -c "$pin" "$pid" >/dev/null
    done
    # The services start again on core 0, as an operator starts a pinned service:
    # they size their I/O threads to the cores they may use.
    stop_pid "$on_pid" "$off_pid"
    : $((RANDOM))
    ORVANE_TRAFFIC_LINES=on SSP_STDOUT="$tmp/on-placed.out" SSP_WRAPPER="taskset -c 0" start_ssp "$build" "$tmp/on-placed"
    on_pid=$ssp_pid on_port=$ssp_port
    : $((RANDOM))
    ORVANE_TRAFFIC_LINES=off SSP_STDOUT="$tmp/off-placed.out" SSP_WRAPPER="taskset -c 0" start_ssp "$build" \
        "$tmp/off-placed"
    off_pid=$ssp_pid off_port=$ssp_port
    load() { taskset -c "$pin" "$@"; }
    load wrk -t2 -c"$connections" -d2s -s "$here/post.lua" "http://127.0.0.1:$on_port/ssp_request" >/dev/null
    load wrk -t2 -c"$connections" -d2s -s "$here/post.lua" "http://127.0.0.1:$off_port/ssp_request" >/dev/null
    placement="service (started there), floor and static nginx on core 0; load, bidders, Redis and ClickHouse on cores $pin"
fi
latency_max=$(load wrk -t2 -c"$connections" -d"${seconds}s" -s "$here/post.lua" \
    "http://127.0.0.1:$on_port/ssp_request" | awk '/Requests\/sec/ { printf "%d", $2 }')
quarter=$(awk -v m="$latency_max" 'BEGIN { printf "%d", m / 4 }')
say "latency at $quarter requests/s (a quarter of $latency_max)"
paced() { load "$build/bench/pipeline/paced_load" "$@"; }
lat_nginx=$(paced "$static_port" /answer.json "$quarter" "$seconds")
lat_on=$(paced "$on_port" /ssp_request "$quarter" "$seconds" "$tmp/request.json")
lat_off=$(paced "$off_port" /ssp_request "$quarter" "$seconds" "$tmp/request.json")
lat_floor=$(paced "$floor_port" /ssp_request "$quarter" "$seconds" "$tmp/request.json")

sleep 2  # the statistics writers send a batch at least every second
rows=$(clickhouse-client --port "$ch_port" --query "SELECT count() FROM Orvane.ssp_vx_request_stats")

echo "POST /ssp_request (3 DSPs answering at once, fan-out ${ORVANE_BIDDER_FANOUT:-sequential}) vs nginx static"
echo "answer of $size bytes; keep-alive off, $connections connections, $rounds rounds of ${seconds}s each"
echo "CPU per answered request (process user + system time over the wrk runs):"
printf '  nginx:                   %8s us  (%s answers, %s req/s avg)\n' "$nginx_us" "${answered[nginx]}" \
    "$(awk -v s="${rps_sum[nginx]}" -v r="$rounds" 'BEGIN { printf "%d", s / r }')"
printf '  service, traffic lines on:  %5s us  (%s answers, %s req/s avg)\n' "$on_us" "${answered[on]}" "$max_rps"
printf '  service, traffic lines off: %5s us  (%s answers, %s req/s avg)\n' "$off_us" "${answered[off]}" \
    "$(awk -v s="${rps_sum[off]}" -v r="$rounds" 'BEGIN { printf "%d", s / r }')"
printf '  exchanges alone (floor):    %5s us  (%s answers, %s req/s avg)\n' "$floor_us" "${answered[floor]}" \
    "$(awk -v s="${rps_sum[floor]}" -v r="$rounds" 'BEGIN { printf "%d", s / r }')"
awk -v a="$on_us" -v b="$off_us" -v n="$nginx_us" -v f="$floor_us" \
    'BEGIN { printf "  ratio to nginx: on %.2f (goal <= 4), off %.2f (goal <= 3), floor %.2f\n", a / n, b / n, f / n
             printf "  ratio to the floor: on %.2f (goal <= 1.8), off %.2f (goal <= 1.6)\n", a / f, b / f }'
echo "standard output written: on $(stat -c %s "$tmp/on.out") bytes, off $(stat -c %s "$tmp/off.out") bytes"
echo "request rows in ClickHouse: $rows (3 per answered ad request)"
echo "latency at a fixed $quarter req/s (a quarter of the service's $latency_max req/s so placed), open loop,"
echo "from the moment each request was due; placement: $placement"
echo "  nginx:             $lat_nginx"
echo "  service, lines on:  $lat_on"
echo "  service, lines off: $lat_off"
echo "  exchanges alone:    $lat_floor"
p99() { echo "$1" | awk '{ for (i = 1; i < NF; ++i) if ($i == "p99_ms") print $(i + 1) }'; }
awk -v on="$(p99 "$lat_on")" -v off="$(p99 "$lat_off")" -v f="$(p99 "$lat_floor")" 'BEGIN {
    goal = f + 1 < 3 ? f + 1 : 3
    printf "  p99 goal (the floor'"'"'s plus 1 ms, at most 3 ms): %.2f ms; on %.2f %s, off %.2f %s\n", goal,
        on, (on <= goal ? "met" : "missed"), off, (off <= goal ? "met" : "missed") }'
