#!/usr/bin/env bash
# The report page end to end: a private ClickHouse holding 30 days of report rows
# for 20 DSPs and 200 zones (every DSP in every zone every hour: 2.88 million
# rows), the service with its admin listener, and GET /report over the whole
# range, ten times. Prints the time of each answer and the median; the baseline
# in the same run is GET /healthz on the same listener.
#   ORVANE_BUILD=<build tree> bench/report/over_clickhouse.sh
set -euo pipefail
. "$(dirname "$0")/../lib.sh"

build=${ORVANE_BUILD:-$ORVANE_ROOT/build}
[ -x "$build/ssp-main/orvane-ssp" ] || die "build orvane-ssp first (ORVANE_BUILD=$build)"

tmp=$(mktemp -d /tmp/orvane-report-bench.XXXXXX)
cleanup() {
    stop_pid "${ssp:-}"
    stop_stores "$tmp"
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_stores "$tmp"

say "filling 720 hours x 20 DSPs x 200 zones"
clickhouse-client --port "$ch_port" --database Orvane --multiquery <<'SQL'
INSERT INTO ssp_vx_hourly_table (bidderid, zoneid, banner_type, req_c, res_c, win_c, imp_c, won_p, time)
SELECT toUInt16(number % 20 + 1), toUInt64(1000 + intDiv(number, 20) % 200), if(number % 7 = 0, 'video', 'banner'),
    100 + number % 50, 60 + number % 30, 10 + number % 9, 10 + number % 9, (number % 97) * 0.13,
    toDateTime('2024-03-01 00:00:00') + 3600 * intDiv(number, 4000)
FROM system.numbers LIMIT 2880000;
INSERT INTO ssp_vx_vast_report
SELECT toUInt16(number % 20 + 1), toUInt64(1000 + intDiv(number, 20) % 200),
    arrayElement(['start', 'firstquartile', 'midpoint', 'thirdquartile', 'complete'], intDiv(number, 4000) % 5 + 1),
    toUInt64(50 - 5 * (intDiv(number, 4000) % 5)), toDateTime('2024-03-01 00:00:00') + 3600 * intDiv(number, 20000)
FROM system.numbers LIMIT 14400000;
OPTIMIZE TABLE ssp_vx_hourly_table FINAL;
SQL

mkdir -p "$tmp/log"
make_certificate "$tmp/tls" localhost
admin_port=$(free_port)
ORVANE_WORKSPACE=$tmp ORVANE_TLS_DIR=$tmp/tls ORVANE_REDIS_ADDR=127.0.0.1:$redis_port \
ORVANE_CLICKHOUSE_ADDR=127.0.0.1:$ch_port ORVANE_HTTP_PORT=$(free_port) ORVANE_HTTPS_PORT=$(free_port) \
ORVANE_ADMIN_ADDR=127.0.0.1:$admin_port ORVANE_AUCTION_PRICE_KEY=benchkey12345 ORVANE_OPENRTB_PRICE_KEY=benchkey67890 \
ORVANE_LINK_KEY=bench "$build/ssp-main/orvane-ssp" >"$tmp/log/out" 2>&1 &
ssp=$!
wait_tcp "$admin_port" 20 || die "service did not start"

measure() {  # measure PATH: ten answers' times in ms, then the median
    local i times=()
    for i in $(seq 1 10); do
        times+=("$(curl -s -o /dev/null -w '%{http_code} %{time_total}' "http://127.0.0.1:$admin_port$1" |
            awk '$1 != 200 {print "error " $1; exit} {printf "%.1f", $2 * 1000}')")
    done
    printf '%s: %s ms; median %s ms\n' "$1" "${times[*]}" "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 5p)"
}
measure "/healthz"
measure "/report?from=2024-03-01&to=2024-03-31"
curl -s -o /dev/null -w 'page bytes: %{size_download}\n' "http://127.0.0.1:$admin_port/report?from=2024-03-01&to=2024-03-31"
