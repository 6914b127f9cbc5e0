#!/usr/bin/env bash
# 5,000 ad requests in flight at once (wrk keeping 5,000 connections busy),
# each naming three DSPs on one host that answer after 500 ms (orvane-mock-dsp),
# as a popular bidder receives an exchange's calls. Every answer must carry the
# winning ad; the service's peak resident memory is reported. Redis and
# ClickHouse run as in production, so statistics rows are written, not queued.
# Usage: bench/pipeline/inflight_5000.sh [seconds] [in-flight]
# ORVANE_BUILD names the build tree (default build/, built Release when missing).
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/service.sh"
seconds=${1:-15}
inflight=${2:-5000}
here=$(cd "$(dirname "$0")" && pwd)
build=${ORVANE_BUILD:-$ORVANE_ROOT/build}

install_packages wrk redis-server clickhouse-server clickhouse-client
[ -x "$build/ssp-main/orvane-ssp" ] && [ -x "$build/tools/mock-dsp/orvane-mock-dsp" ] \
    || build_tree "$build" -DCMAKE_BUILD_TYPE=Release
ulimit -n "$(ulimit -Hn)"

tmp=$(mktemp -d /tmp/orvane-bench.XXXXXX)
cleanup() {
    stop_pid "${ssp_pid:-}" "${dsp_pid:-}"
    stop_stores "$tmp"
    rm -rf "$tmp"
}
trap cleanup EXIT

: $((RANDOM))
dsp_port=$(free_port)
"$build/tools/mock-dsp/orvane-mock-dsp" --address 0.0.0.0 --port "$dsp_port" --price 2 --delay-ms 500 \
    >/dev/null 2>&1 &
dsp_pid=$!

sed "s/DSPPORT/$dsp_port/g" > "$tmp/request.json" <<'JSON'
{"id":"bench","tmax":2000,"imp":[{"id":"1","banner":{"w":300,"h":250}}],
 "site":{"id":"101","domain":"news.example"},
 "device":{"ua":"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0","ip":"192.0.2.1"},
 "dsp":[{"id":1,"ver":"2.5","ping_url":"http://127.0.0.1:DSPPORT/bid","at":1,"cur":["USD"]},
        {"id":2,"ver":"2.5","ping_url":"http://127.0.0.1:DSPPORT/bid?b=2","at":1,"cur":["USD"]},
        {"id":3,"ver":"2.5","ping_url":"http://127.0.0.1:DSPPORT/bid?b=3","at":1,"cur":["USD"]}]}
JSON

start_stores "$tmp"
REDIS_ADDR=127.0.0.1:$redis_port CLICKHOUSE_ADDR=127.0.0.1:$ch_port start_ssp "$build" "$tmp"
wait_tcp "$dsp_port" 20 || die "mock DSP did not start"

curl -fsS --data-binary @"$tmp/request.json" "http://127.0.0.1:$ssp_port/ssp_request" | grep -q '"ads":{"1":' \
    || die "no winner in a single request"

# All at the same moment, once: every answer must carry the ad.
burst=$(python3 "$here/burst.py" "$ssp_port" "$tmp/request.json" "$inflight")
echo "$burst"

# Then kept in flight for the whole run.
export AD_REQUEST_FILE="$tmp/request.json" COUNT_ADS=1
out=$(wrk -t2 -c"$inflight" -d"${seconds}s" --timeout 30s --latency -s "$here/post.lua" \
    "http://127.0.0.1:$ssp_port/ssp_request")
echo "$out"
peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$ssp_pid/status")
echo "in flight: $inflight, three bidders on one host answering after 500 ms, ${seconds}s"
echo "service peak resident memory: $((peak_kb / 1024)) MB (goal < 300 MB)"
if echo "$out $burst" | grep -qE "Socket errors|Non-2xx|without:? [1-9]"; then
    echo "NOT all answered with their ad"
else
    echo "all answered with their ad (no socket errors, no non-2xx answers)"
fi
