#!/usr/bin/env bash
# The cost of the metrics: POST "/ssp_request" naming three DSPs that answer at
# once (nginx returning a static bid response), against the service with its
# admin listener scraped every second, and against a build that counts nothing
# with the admin listener off (-DORVANE_METRICS=OFF, ORVANE_ADMIN_ADDR empty).
# Both run side by side in one run; wrk rounds alternate between them. Reports
# requests per second and CPU seconds per answered request (from /proc), each
# as the median over the rounds and as a ratio to the baseline; then, from the
# metrics' own microbenchmark, the share of the CPU per request the counting and
# the scrapes can account for, which the machine's noise does not blur.
# Usage: bench/pipeline/metrics_cost.sh [seconds] [connections] [rounds]
# ORVANE_BUILD names the build tree (default build/), ORVANE_BASELINE_BUILD the
# baseline's (default build-nometrics/); both are built Release when missing.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/service.sh"
seconds=${1:-10}
connections=${2:-64}
rounds=${3:-4}
here=$(cd "$(dirname "$0")" && pwd)
build=${ORVANE_BUILD:-$ORVANE_ROOT/build}
baseline=${ORVANE_BASELINE_BUILD:-$ORVANE_ROOT/build-nometrics}

install_packages nginx-light wrk curl
[ -x "$build/ssp-main/orvane-ssp" ] && [ -x "$build/bench/metrics/metrics_bench" ] ||
    build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCH=ON
[ -x "$baseline/ssp-main/orvane-ssp" ] ||
    build_tree "$baseline" -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF -DORVANE_METRICS=OFF

tmp=$(mktemp -d /tmp/orvane-bench.XXXXXX)
chmod 755 "$tmp"
pids=()
cleanup() {
    stop_by_pidfile "$tmp/nginx/nginx.pid"
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do  # the scraper first, then the services
        stop_pid "${pids[i]}"
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

dsp_port=$(free_port)
write_bids "$tmp/www"
start_nginx "$tmp/nginx" "$(dsp_server "$dsp_port" "$tmp/www")"
wait_tcp "$dsp_port" 20 || die "nginx did not start"
write_request "$tmp/request.json" "$dsp_port"
export AD_REQUEST_FILE="$tmp/request.json"

: $((RANDOM))
admin_port=$(free_port)
start_ssp "$build" "$tmp/with" "127.0.0.1:$admin_port"
with_port=$ssp_port with_pid=$ssp_pid
pids+=("$with_pid")
start_ssp "$baseline" "$tmp/without" ""
without_port=$ssp_port without_pid=$ssp_pid
pids+=("$without_pid")
wait_tcp "$admin_port" 20 || die "admin listener did not open"

for port in "$with_port" "$without_port"; do
    curl -fsS --data-binary @"$tmp/request.json" "http://127.0.0.1:$port/ssp_request" |
        grep -q '"ads":{"1":{"id":"bench-3"' || die "no winner from port $port"
done

# A scraper as Prometheus would be, once a second for the whole run.
(while :; do curl -fsS "http://127.0.0.1:$admin_port/metrics" >/dev/null 2>&1 || true; sleep 1; done) &
pids+=("$!")

cpu_seconds() {  # cpu_seconds PID: user + system time of the process
    awk -v t="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / t }' "/proc/$1/stat"
}
round() {  # round PORT PID: prints "rps cpu_per_request_us"
    local c0 c1 out rps requests
    c0=$(cpu_seconds "$2")
    out=$(wrk -t2 -c"$connections" -d"${seconds}s" -s "$here/post.lua" "http://127.0.0.1:$1/ssp_request")
    c1=$(cpu_seconds "$2")
    rps=$(echo "$out" | awk '/Requests\/sec/ { print $2 }')
    requests=$(echo "$out" | awk '/requests in/ { print $1 }')
    awk -v r="$rps" -v n="$requests" -v a="$c0" -v b="$c1" 'BEGIN { printf "%s %.1f\n", r, (b - a) * 1e6 / n }'
}

wrk -t2 -c"$connections" -d2s -s "$here/post.lua" "http://127.0.0.1:$with_port/ssp_request" >/dev/null
wrk -t2 -c"$connections" -d2s -s "$here/post.lua" "http://127.0.0.1:$without_port/ssp_request" >/dev/null
: > "$tmp/with.txt"
: > "$tmp/without.txt"
for r in $(seq 1 "$rounds"); do
    # Alternate which goes first, so a drift in the machine's load hits both.
    if [ $((r % 2)) -eq 1 ]; then
        round "$with_port" "$with_pid" >> "$tmp/with.txt"
        round "$without_port" "$without_pid" >> "$tmp/without.txt"
    else
        round "$without_port" "$without_pid" >> "$tmp/without.txt"
        round "$with_port" "$with_pid" >> "$tmp/with.txt"
    fi
done

median() {  # median FILE COLUMN
    sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
scraped=$(curl -fsS "http://127.0.0.1:$admin_port/metrics" | awk -F' ' '/^orvane_ad_requests_total\{outcome="with_ads"\}/ { print $2 }')
with_rps=$(median "$tmp/with.txt" 1)
without_rps=$(median "$tmp/without.txt" 1)
with_cpu=$(median "$tmp/with.txt" 2)
without_cpu=$(median "$tmp/without.txt" 2)

echo "POST /ssp_request (3 DSPs answering at once), keep-alive off, $connections connections,"
echo "$rounds alternating rounds of ${seconds}s each; medians"
echo "per round (req/s, CPU us per request): with metrics: $(tr '\n' ';' < "$tmp/with.txt")"
echo "                                       without:      $(tr '\n' ';' < "$tmp/without.txt")"
echo "with metrics, admin listener scraped every second: $with_rps req/s, $with_cpu CPU us/request"
echo "without (nothing counted, no admin listener):      $without_rps req/s, $without_cpu CPU us/request"
awk -v a="$with_rps" -v b="$without_rps" 'BEGIN { printf "requests per second ratio: %.3f (goal >= 0.98)\n", a / b }'
awk -v a="$with_cpu" -v b="$without_cpu" 'BEGIN { printf "CPU per request ratio:     %.3f\n", a / b }'
echo "ad requests with ads counted by the scraped service: $scraped"

# The same question without the machine's noise: what the counting costs per
# request and a scrape costs per second, next to the service's CPU per request.
counts_ns=$("$build/bench/metrics/metrics_bench" --benchmark_filter='CountsOfOneAdRequest$' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median/ { print $4 }')
scrape_us=$("$build/bench/metrics/metrics_bench" --benchmark_filter='Scrape/5$' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median/ { print $4 }')
echo "counting, per ad request: $counts_ns ns CPU; one scrape (5 DSPs): $scrape_us us CPU"
awk -v c="$counts_ns" -v s="$scrape_us" -v cpu="$without_cpu" -v rps="$without_rps" 'BEGIN {
    printf "share of the service CPU per request the metrics can take: %.4f%% (counting) + %.4f%% (a scrape a second)\n",
        100 * c / 1000 / cpu, 100 * s / (rps * cpu) }'
