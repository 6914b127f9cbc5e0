#!/usr/bin/env bash
# Statistics benchmarks: Release build of stats_bench, private Redis and ClickHouse
# (unless ORVANE_CLICKHOUSE_ADDR / ORVANE_REDIS_ADDR name running ones), then the run.
#   bench/stats/run.sh [benchmark options]
set -euo pipefail
. "$(dirname "$0")/../lib.sh"

build=${ORVANE_BENCH_BUILD:-$ORVANE_ROOT/build-bench}
cmake -S "$ORVANE_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCH=ON -DORVANE_TESTS=OFF >/dev/null
ninja -C "$build" -j2 stats_bench

tmp=$(mktemp -d /tmp/orvane-stats-bench.XXXXXX)
cleanup() {
    stop_by_pidfile "$tmp/clickhouse/clickhouse.pid"
    stop_by_pidfile "$tmp/redis/redis.pid"
    rm -rf "$tmp"
}
trap cleanup EXIT
if [ -z "${ORVANE_CLICKHOUSE_ADDR:-}" ]; then
    ch_port=$(free_port)
    start_clickhouse "$tmp/clickhouse" "$ch_port" "$(free_port)"
    apply_schema "$ch_port"
    export ORVANE_CLICKHOUSE_ADDR="127.0.0.1:$ch_port"
fi
if [ -z "${ORVANE_REDIS_ADDR:-}" ]; then
    redis_port=$(free_port)
    start_redis "$tmp/redis" "$redis_port"
    export ORVANE_REDIS_ADDR="127.0.0.1:$redis_port"
fi
export ORVANE_TEST_TMP=$tmp
"$build/bench/stats/stats_bench" "$@"
