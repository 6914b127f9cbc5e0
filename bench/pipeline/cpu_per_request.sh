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
# Usage: bench/pipeline/cpu_per_request.sh [seconds] [connections] [rounds]
# ORVANE_BUILD names the build tree (default build/, built Release when missing).
# ORVANE_BIDDER_FANOUT in the environment reaches both services.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/service.sh"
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
"$build/bench/pipeline/exchange_floor" "$floor_port" "$dsp_port" "$redis_port" "$tmp/www/answer.json" \
    /bid1.json /bid2.json /bid3.json &
floor_pid=$!
wait_tcp "$floor_port" 20 || die "exchange_floor did not start"

export AD_REQUEST_FILE="$tmp/request.json"
tick=$(getconf CLK_TCK)
nginx_pids=$(cat "$tmp/nginx/nginx.pid"; pgrep -P "$(cat "$tmp/nginx/nginx.pid")")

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
quarter=$(awk -v m="$max_rps" 'BEGIN { printf "%d", m / 4 }')

say "latency at $quarter requests/s (a quarter of $max_rps)"
paced() { "$build/bench/pipeline/paced_load" "$@"; }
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
    'BEGIN { printf "  ratio to nginx: on %.2f (goal <= 4), off %.2f (goal <= 3), floor %.2f\n", a / n, b / n, f / n }'
echo "standard output written: on $(stat -c %s "$tmp/on.out") bytes, off $(stat -c %s "$tmp/off.out") bytes"
echo "request rows in ClickHouse: $rows (3 per answered ad request)"
echo "latency at a fixed $quarter req/s, open loop, from the moment each request was due:"
echo "  nginx:             $lat_nginx"
echo "  service, lines on:  $lat_on"
echo "  service, lines off: $lat_off  (goal p99 <= 3 ms)"
echo "  exchanges alone:    $lat_floor"
