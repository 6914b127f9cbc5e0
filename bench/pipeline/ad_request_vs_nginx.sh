#!/usr/bin/env bash
# POST "/ssp_request" naming three DSPs that answer at once (nginx returning a
# static bid response, keep-alive on) against nginx serving a static answer of
# the same size, both with keep-alive off, measured with wrk in one run. Then
# both again at half the service's rate for the 99th percentile latencies.
# Usage: bench/pipeline/ad_request_vs_nginx.sh [seconds] [connections]
# ORVANE_BUILD names the build tree (default build/, built Release when missing).
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/service.sh"
seconds=${1:-10}
connections=${2:-64}
here=$(cd "$(dirname "$0")" && pwd)
build=${ORVANE_BUILD:-$ORVANE_ROOT/build}

install_packages nginx-light wrk curl
[ -x "$build/ssp-main/orvane-ssp" ] || build_tree "$build" -DCMAKE_BUILD_TYPE=Release

tmp=$(mktemp -d /tmp/orvane-bench.XXXXXX)
chmod 755 "$tmp"
cleanup() {
    stop_by_pidfile "$tmp/nginx/nginx.pid"
    stop_pid "${ssp_pid:-}"
    rm -rf "$tmp"
}
trap cleanup EXIT

start_bidders "$tmp"
start_ssp "$build" "$tmp"
check_bidders "$tmp" "$ssp_port"

export AD_REQUEST_FILE="$tmp/request.json"
run_wrk() {  # run_wrk URL [lua]: prints "rps p99_ms"
    local out
    if [ -n "${2:-}" ]; then
        out=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$2" "$1")
    else
        out=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency "$1")
    fi
    echo "$out" | awk '
        /Requests\/sec/ { rps = $2 }
        /^ +99%/ { v = $2; ms = v + 0
                   if (v ~ /us$/) ms = ms / 1000; else if (v ~ /ms$/) ms = ms; else if (v ~ /s$/) ms = ms * 1000
                   p99 = ms }
        /Non-2xx/ { bad = $NF }
        END { printf "%s %.3f %s\n", rps, p99, (bad == "" ? 0 : bad) }'
}

wrk -t2 -c"$connections" -d2s "http://127.0.0.1:$static_port/answer.json" >/dev/null  # warm-up
wrk -t2 -c"$connections" -d2s -s "$here/post.lua" "http://127.0.0.1:$ssp_port/ssp_request" >/dev/null
read -r nginx_rps nginx_p99 _ < <(run_wrk "http://127.0.0.1:$static_port/answer.json")
read -r ssp_rps ssp_p99 ssp_bad < <(run_wrk "http://127.0.0.1:$ssp_port/ssp_request" "$here/post.lua")

# Half the service's rate: every connection waits a random pause between its
# requests (a fixed pause makes all connections fire in step, in bursts).
half=$(awk -v r="$ssp_rps" 'BEGIN { printf "%d", r / 2 }')
export PACE_MS=$(awk -v c="$connections" -v h="$half" 'BEGIN { d = c * 1000 / h; printf "%d", (d < 1 ? 1 : d) }')
pace=$PACE_MS
printf 'delay = function() return math.random(0, 2 * %s) end\n' "$pace" > "$tmp/paced_get.lua"
read -r nginx_half_rps nginx_half_p99 _ < <(run_wrk "http://127.0.0.1:$static_port/answer.json" "$tmp/paced_get.lua")
read -r ssp_half_rps ssp_half_p99 _ < <(run_wrk "http://127.0.0.1:$ssp_port/ssp_request" "$here/post.lua")
unset PACE_MS

echo "POST /ssp_request (3 DSPs answering at once) vs nginx static answer of $size bytes;"
echo "keep-alive off, $connections connections, ${seconds}s each"
echo "nginx:   $nginx_rps req/s"
echo "service: $ssp_rps req/s (non-2xx: $ssp_bad)"
awk -v a="$ssp_rps" -v b="$nginx_rps" 'BEGIN { printf "ratio:   %.2f (goal >= 0.40)\n", a / b }'
echo "at half load (each connection pausing $pace ms on average between requests):"
echo "  nginx:   $nginx_half_rps req/s, p99 $nginx_half_p99 ms"
echo "  service: $ssp_half_rps req/s, p99 $ssp_half_p99 ms"
awk -v a="$ssp_half_p99" -v b="$nginx_half_p99" 'BEGIN { printf "  added p99: %.3f ms (goal < 2 ms)\n", a - b }'
