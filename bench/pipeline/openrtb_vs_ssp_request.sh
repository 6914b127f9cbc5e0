#!/usr/bin/env bash
# CPU time per answered request of POST /openrtb2/auction against POST /ssp_request
# for the same auction, side by side in one run: two instances of the same build,
# one loaded on each route at the same time, so both see the same share of the
# cores and the same noise. The set-up is cpu_per_request.sh's: standard output to
# a file, Redis and ClickHouse receiving the rows, three DSPs answering at once
# from nginx (the third wins at second price). The OpenRTB request carries the
# same impression, site, device and user, and its account names the same three
# DSP entries; its tmax leaves the same 300 ms after the default margin.
# Usage: bench/pipeline/openrtb_vs_ssp_request.sh [seconds] [connections] [rounds]
# ORVANE_BUILD names the build tree (default build/).
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/service.sh"
seconds=${1:-5}
connections=${2:-32}
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
build=${ORVANE_BUILD:-$ORVANE_ROOT/build}

install_packages nginx-light wrk curl redis-server clickhouse-server clickhouse-client
[ -x "$build/ssp-main/orvane-ssp" ] || build_tree "$build" -DCMAKE_BUILD_TYPE=Release

tmp=$(mktemp -d /tmp/orvane-bench.XXXXXX)
chmod 755 "$tmp"
declare -A pid port file path
cleanup() {
    stop_pid "${pid[@]}"
    stop_backends "$tmp"
    rm -rf "$tmp"
}
trap cleanup EXIT

start_backends "$tmp"
cat > "$tmp/accounts.json" <<JSON
{"exchange":{"domain":"ssp.example","contact_email":"ops@ssp.example","currency":"USD"},
 "dsps":[{"id":1,"ver":"2.5","ping_url":"http://127.0.0.1:$dsp_port/bid1.json","at":1,"cur":["USD"]},
         {"id":2,"ver":"2.5","ping_url":"http://127.0.0.1:$dsp_port/bid2.json","at":1,"cur":["USD"]},
         {"id":3,"ver":"2.5","ping_url":"http://127.0.0.1:$dsp_port/bid3.json","at":2,"cur":["USD"],"seconBidBuffer":0.1}],
 "accounts":[{"seller_id":"1","name":"Bench","domain":"news.example","seller_type":"PUBLISHER","is_confidential":0,
              "publisher_ids":["pub-bench"],"dsps":[1,2,3]}]}
JSON
cat > "$tmp/openrtb.json" <<'JSON'
{"id":"bench","tmax":350,"imp":[{"id":"1","banner":{"w":300,"h":250}}],
 "site":{"id":"101","domain":"news.example","page":"https://news.example/a","publisher":{"id":"pub-bench"}},
 "device":{"ua":"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0","ip":"192.0.2.1","devicetype":2},
 "user":{"id":"u1"}}
JSON
file[ssp]=$tmp/request.json
path[ssp]=/ssp_request
file[ortb]=$tmp/openrtb.json
path[ortb]=/openrtb2/auction
names="ssp ortb"
for name in $names; do
    : $((RANDOM))
    ORVANE_ACCOUNTS="$tmp/accounts.json" SSP_STDOUT="$tmp/$name.out" start_ssp "$build" "$tmp/$name"
    pid[$name]=$ssp_pid
    port[$name]=$ssp_port
done
check_bidders "$tmp" "${port[ssp]}"
curl -fsS --data-binary @"$tmp/openrtb.json" "http://127.0.0.1:${port[ortb]}/openrtb2/auction" > "$tmp/ortb.answer"
grep -q '"seatbid":\[{"bid":\[{"id":"bench-3' "$tmp/ortb.answer" || grep -q '"impid":"1"' "$tmp/ortb.answer" \
    || die "no winner on /openrtb2/auction: $(cat "$tmp/ortb.answer")"
tick=$(getconf CLK_TCK)

# measure NAME ROUND: one wrk run against NAME; writes answered requests and CPU ticks.
measure() {
    local name=$1 round=$2 before after out n bad
    before=$(awk '{ print $14 + $15 }' "/proc/${pid[$name]}/stat")
    out=$(AD_REQUEST_FILE=${file[$name]} AD_REQUEST_PATH=${path[$name]} \
        wrk -t1 -c"$connections" -d"${seconds}s" -s "$here/post.lua" "http://127.0.0.1:${port[$name]}")
    after=$(awk '{ print $14 + $15 }' "/proc/${pid[$name]}/stat")
    n=$(echo "$out" | awk '/requests in/ { print $1 }')
    bad=$(echo "$out" | awk '/Non-2xx/ { print $NF }')
    echo "$((n - ${bad:-0})) $((after - before))" > "$tmp/result.$name.$round"
}

say "warm-up"
for name in $names; do
    AD_REQUEST_FILE=${file[$name]} AD_REQUEST_PATH=${path[$name]} \
        wrk -t2 -c"$connections" -d2s -s "$here/post.lua" "http://127.0.0.1:${port[$name]}" >/dev/null
done
for r in $(seq "$rounds"); do
    say "round $r of $rounds"
    measure ssp "$r" &
    first=$!
    measure ortb "$r" &
    wait "$first" $!
done
declare -A answered ticks cpu
for name in $names; do
    read -r answered[$name] ticks[$name] < <(cat "$tmp"/result."$name".* | awk '{ n += $1; t += $2 } END { print n, t }')
    cpu[$name]=$(awk -v t="${ticks[$name]}" -v hz="$tick" -v n="${answered[$name]}" \
        'BEGIN { printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0) }')
done
echo "the same auction (3 DSPs answering at once); $connections connections, $rounds rounds of ${seconds}s"
printf '%-20s %10s %10s\n' route answered "cpu us/req"
printf '%-20s %10s %10s\n' /ssp_request "${answered[ssp]}" "${cpu[ssp]}"
printf '%-20s %10s %10s\n' /openrtb2/auction "${answered[ortb]}" "${cpu[ortb]}"
awk -v a="${cpu[ortb]}" -v b="${cpu[ssp]}" \
    'BEGIN { printf "CPU per request: /openrtb2/auction / /ssp_request = %.3f\n", a / b }'
