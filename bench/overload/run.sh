#!/usr/bin/env bash
# Overload: wrk keeps the service saturated with ad requests naming 1, 3, 10, 30
# and again 30 DSP entries (tmax 500 ms), round after round, against bidders
# that answer at once (nginx), answer past tmax, reset the connection or never
# answer, and all four mixed; once with the DSPs asked one after another and
# once all at once, the service run as an operator runs it (standard output to
# a file, Redis and ClickHouse receiving the rows). Each round prints answers
# per second, the p99 latency and how many answers carried an ad. Afterwards
# the service must still run, answer GET / within a second, sell an ad request
# naming one answering DSP and end with status 0 on SIGTERM.
# Usage: bench/overload/run.sh
# Environment: ROUND_SECONDS (10, at least 6: an ad request naming DSPs that
# never answer, asked one after another, takes the 5 s request deadline),
# REPEAT (1: times every round is run per service), CONNECTIONS (64),
# FANOUTS ("sequential parallel"), KINDS ("answer late reset stall mixed"),
# TRAFFIC_LINES (off); ORVANE_BUILD names the build tree (default build/,
# built Release when missing).
# Exits 1 when the service died, a round had no answers or a final check failed;
# the run's folder (service output and errors) is then kept.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../pipeline/service.sh"
here=$(cd "$(dirname "$0")" && pwd)
build=${ORVANE_BUILD:-$ORVANE_ROOT/build}
seconds=${ROUND_SECONDS:-10}
repeat=${REPEAT:-1}
connections=${CONNECTIONS:-64}
read -r -a fanouts <<<"${FANOUTS:-sequential parallel}"
read -r -a kinds <<<"${KINDS:-answer late reset stall mixed}"
entries=(1 3 10 30 30)
tmax=500

[ "$seconds" -ge 6 ] || die "ROUND_SECONDS must be at least 6"
install_packages nginx-light wrk curl python3 redis-server clickhouse-server clickhouse-client
[ -x "$build/ssp-main/orvane-ssp" ] || build_tree "$build" -DCMAKE_BUILD_TYPE=Release
ulimit -n "$(ulimit -Hn)"

tmp=$(mktemp -d /tmp/orvane-overload.XXXXXX)
chmod 755 "$tmp"  # nginx's worker reads the bid files
failures=0
ssp_pid='' dsp_pids=()
cleanup() {
    stop_pid "$ssp_pid" "${dsp_pids[@]}"
    stop_by_pidfile "$tmp/nginx/nginx.pid"
    stop_stores "$tmp"
    if [ "$failures" -gt 0 ] || [ -n "${ORVANE_OVERLOAD_KEEP:-}" ]; then
        echo "kept: $tmp" >&2
    else
        rm -rf "$tmp"
    fi
}
trap cleanup EXIT

write_bids "$tmp/www"
nginx_port=$(free_port)
start_nginx "$tmp/nginx" "$(dsp_server "$nginx_port" "$tmp/www")"
: $((RANDOM))
dsp_port=$(free_port)
# A few copies on one port, so that the stand-in is not what limits the rate.
for _ in 1 2 3 4; do
    python3 "$here/dsp.py" --port "$dsp_port" --late-ms $((2 * tmax)) --reuse-port &
    dsp_pids+=($!)
done
wait_tcp "$nginx_port" 20 || die "nginx did not start"
wait_tcp "$dsp_port" 20 || die "the failing bidders did not start"
start_stores "$tmp"
export REDIS_ADDR=127.0.0.1:$redis_port CLICKHOUSE_ADDR=127.0.0.1:$ch_port

url_of() {  # url_of KIND INDEX: the bidder of the INDEXth entry
    local kind=$1
    if [ "$kind" = mixed ]; then
        local cycle=(answer late reset stall)
        kind=${cycle[$(($2 % 4))]}
    fi
    case $kind in
        answer) echo "http://127.0.0.1:$nginx_port/bid1.json" ;;
        *) echo "http://127.0.0.1:$dsp_port/$kind" ;;
    esac
}
write_ad_request() {  # write_ad_request FILE KIND N
    local file=$1 kind=$2 n=$3 i entry list=""
    for ((i = 0; i < n; i++)); do
        entry=$(printf '{"id":%d,"ver":"2.5","ping_url":"%s","at":1,"cur":["USD"]}' $((i + 1)) "$(url_of "$kind" "$i")")
        list+=${list:+,}$entry
    done
    cat > "$file" <<JSON
{"id":"overload","tmax":$tmax,"imp":[{"id":"1","banner":{"w":300,"h":250}}],
 "site":{"id":"101","domain":"news.example","page":"https://news.example/a"},
 "device":{"ua":"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0","ip":"192.0.2.1","devicetype":2},
 "user":{"id":"u1"},"dsp":[$list]}
JSON
}
for kind in "${kinds[@]}"; do
    for n in "${entries[@]}"; do
        write_ad_request "$tmp/request-$kind-$n.json" "$kind" "$n"
    done
done
write_ad_request "$tmp/request-sells.json" answer 1

alive() { kill -0 "$ssp_pid" 2>/dev/null; }

# round FANOUT KIND N: one wrk run; prints its line and fails when nothing was answered.
round() {
    local fanout=$1 kind=$2 n=$3 out
    out=$(AD_REQUEST_FILE="$tmp/request-$kind-$n.json" COUNT_ADS=1 wrk -t2 -c"$connections" -d"${seconds}s" \
        --timeout 10s --latency -s "$ORVANE_ROOT/bench/pipeline/post.lua" "http://127.0.0.1:$ssp_port/ssp_request" \
        2>&1) || true
    echo "$out" >> "$tmp/wrk.txt"
    echo "$out" | awk -v fanout="$fanout" -v kind="$kind" -v n="$n" '
        / requests in / { answers = $1 }
        /Requests\/sec/ { rps = $2 }
        /^ +99%/ { v = $2; p99 = v + 0
                   if (v ~ /us$/) p99 /= 1000
                   else if (v ~ /ms$/) p99 *= 1
                   else if (v ~ /m$/) p99 *= 60000
                   else if (v ~ /s$/) p99 *= 1000 }
        /answers with an ad/ { ads = $5; sub(/,/, "", ads) }
        /Non-2xx/ { bad = $NF }
        /Socket errors/ { errors = $4 "/" $6 "/" $8 "/" $10; gsub(/,/, "", errors) }
        END {
            printf "%-10s %-6s %2d entries: %9.1f answers/s  p99 %8.1f ms  %7d answers, %7d with an ad",
                fanout, kind, n, rps, p99, answers, ads
            if (bad != "") printf ", non-2xx %d", bad
            if (errors != "") printf ", socket errors (connect/read/write/timeout) %s", errors
            printf "\n"
            exit (answers > 0 ? 0 : 1)
        }'
}

# final_checks: alive, GET / within a second, one answering DSP sells.
final_checks() {
    local ok=0
    if ! alive; then
        echo "  FAILED: the service died"
        return 1
    fi
    if curl -fsS -m 1 -o /dev/null "http://127.0.0.1:$ssp_port/"; then
        echo "  GET / answered within a second"
    else
        echo "  FAILED: GET / did not answer within a second"
        ok=1
    fi
    local sold
    sold=$(curl -fsS -m 5 --data-binary @"$tmp/request-sells.json" "http://127.0.0.1:$ssp_port/ssp_request" || true)
    if [[ $sold == *'"ads":{"1":'* ]]; then
        echo "  an ad request naming one answering DSP sold"
    else
        echo "  FAILED: an ad request naming one answering DSP did not sell: ${sold:-no answer}"
        ok=1
    fi
    return $ok
}

echo "overload: $connections connections, ${seconds}s rounds, tmax $tmax ms, repeat $repeat;" \
    "bidders answer at once (nginx), answer after $((2 * tmax)) ms (late), reset or never answer (stall)"
for fanout in "${fanouts[@]}"; do
    mkdir -p "$tmp/$fanout"
    ORVANE_BIDDER_FANOUT=$fanout ORVANE_TRAFFIC_LINES=${TRAFFIC_LINES:-off} SSP_STDOUT="$tmp/$fanout/ssp.out" \
        start_ssp "$build" "$tmp/$fanout"
    curl -fsS --data-binary @"$tmp/request-sells.json" "http://127.0.0.1:$ssp_port/ssp_request" \
        | grep -q '"ads":{"1":' || die "no ad from the answering bidder before the load"
    died=0
    for ((r = 1; r <= repeat && !died; r++)); do
        for kind in "${kinds[@]}"; do
            for n in "${entries[@]}"; do
                if ! round "$fanout" "$kind" "$n"; then
                    echo "  FAILED: no answers in this round"
                    failures=$((failures + 1))
                fi
                if ! alive; then
                    echo "  FAILED: the service died: $(tail -3 "$tmp/$fanout/ssp.err")"
                    failures=$((failures + 1))
                    died=1
                    break 2
                fi
                sleep 2
            done
        done
    done
    [ "$died" -eq 1 ] || final_checks || failures=$((failures + 1))
    if alive; then
        kill "$ssp_pid" 2>/dev/null || true
        status=0
        wait "$ssp_pid" || status=$?
        echo "  stopped with SIGTERM, exit status $status"
        [ "$status" -eq 0 ] || failures=$((failures + 1))
    else
        wait "$ssp_pid" || echo "  exit status $?"
    fi
    ssp_pid=
done
rows=$(clickhouse-client --port "$ch_port" --query "SELECT count() FROM Orvane.ssp_vx_request_stats" || echo "?")
echo "request rows in ClickHouse: $rows"
if [ "$failures" -gt 0 ]; then
    echo "FAILED: $failures check(s)"
    exit 1
fi
echo "all rounds answered; the service stayed up and sold afterwards"
