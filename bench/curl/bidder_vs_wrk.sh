#!/usr/bin/env bash
# The bidder client against wrk, both posting bid requests to the same local nginx
# (keep-alive on, a static bid response) with the same number of connections in
# flight, in one run. wrk sends the same gzip body and headers through a Lua script.
# Usage: bench/curl/bidder_vs_wrk.sh [seconds=5] [in_flight=256] [rounds=3]
# BUILD_DIR (default build-bench) is configured Release and only bidder_load is built.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
seconds=${1:-5}
in_flight=${2:-256}
rounds=${3:-3}
build_dir=${BUILD_DIR:-$ORVANE_ROOT/build-bench}

install_packages nginx-light wrk
cmake -S "$ORVANE_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCH=ON \
    -DORVANE_TESTS=OFF >/dev/null
ninja -C "$build_dir" -j2 bidder_load >/dev/null
load="$build_dir/bench/curl/bidder_load"

tmp=$(mktemp -d /tmp/orvane-bench.XXXXXX)
chmod 755 "$tmp"
cleanup() {
    stop_by_pidfile "$tmp/nginx/nginx.pid"
    [ -n "${KEEP_LOGS:-}" ] && cat "$tmp/nginx/logs/error.log" >&2
    rm -rf "$tmp"
}
trap cleanup EXIT

# 1,459 bytes of bid response, served for POST through the 405 error page.
{
    printf '{"id":"6f1c4b52-2f0e-4a53-9d8c-3c1d3f0e8b11","bidid":"b-1","cur":"USD","seatbid":[{"seat":"s1","bid":['
    printf '{"id":"1","impid":"1","price":1.25,"adid":"ad-1","cid":"c-1","crid":"cr-1","w":300,"h":250,'
    printf '"nurl":"https://dsp.example/win?p=${AUCTION_PRICE:BF}&id=${AUCTION_ID}",'
    printf '"burl":"https://dsp.example/bill?p=${AUCTION_PRICE}","lurl":"https://dsp.example/loss?r=${AUCTION_LOSS}",'
    printf '"adm":"<div>%s</div>"}]}]}' "$(head -c 1000 /dev/zero | tr '\0' 'x')"
} > "$tmp/bid.json"
mkdir -p "$tmp/www"
mv "$tmp/bid.json" "$tmp/www/bid"
port=$(free_port)
start_nginx "$tmp/nginx" "
    keepalive_timeout 120s;
    keepalive_requests 1000000;
    gzip on;
    gzip_types application/json;
    gzip_min_length 256;
    server {
        listen 127.0.0.1:$port reuseport backlog=4096;
        root $tmp/www;
        default_type application/json;
        error_page 405 =200 \$uri;
    }"
wait_tcp "$port" 20 || die "nginx did not start"
url="http://127.0.0.1:$port/bid"
curl -fsS -X POST --data-binary @/dev/null "$url" | cmp -s - "$tmp/www/bid" || die "nginx serves other bytes"

# wrk posts the same gzip body with the same headers as the client.
printf '%s' '{"id":"6f1c4b52-2f0e-4a53-9d8c-3c1d3f0e8b11","imp":[{"id":"1"}],"tmax":300}' | gzip -c > "$tmp/body.gz"
cat > "$tmp/post.lua" <<LUA
local f = io.open("$tmp/body.gz", "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Encoding"] = "gzip"
wrk.headers["X-Openrtb-Version"] = "2.5"
wrk.headers["Accept-Encoding"] = "deflate, gzip, br, zstd"
LUA

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
wrk_rps -t1 -c"$in_flight" -d2s -s "$tmp/post.lua" "$url" >/dev/null  # warm-up
: > "$tmp/wrk" && : > "$tmp/client" && : > "$tmp/send"
for _ in $(seq 1 "$rounds"); do
    wrk_rps -t1 -c"$in_flight" -d"${seconds}s" -s "$tmp/post.lua" "$url" >> "$tmp/wrk"
    "$load" "$url" "$seconds" "$in_flight" client 1 2>&1 >/dev/null | awk '{ print $NF }' >> "$tmp/client"
    "$load" "$url" "$seconds" "$in_flight" send 1 2>&1 >/dev/null | awk '{ print $NF }' >> "$tmp/send"
done
wrk=$(median < "$tmp/wrk")
client=$(median < "$tmp/client")
send=$(median < "$tmp/send")
echo "bid POSTs to nginx (keep-alive, gzip both ways), $in_flight in flight, ${seconds}s x $rounds rounds, medians"
echo "wrk -t1:             $wrk req/s   (all: $(tr '\n' ' ' < "$tmp/wrk"))"
echo "client (curl::Post): $client req/s   (all: $(tr '\n' ' ' < "$tmp/client")) ratio $(awk -v a="$client" -v b="$wrk" 'BEGIN { printf "%.2f", a / b }')"
echo "SendRequest:         $send req/s   (all: $(tr '\n' ' ' < "$tmp/send")) ratio $(awk -v a="$send" -v b="$wrk" 'BEGIN { printf "%.2f", a / b }')"
echo "goal: ratio >= 0.60"
