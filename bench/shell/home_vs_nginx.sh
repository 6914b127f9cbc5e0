#!/usr/bin/env bash
# GET "/" on the service's plain port against nginx serving the same bytes, both
# closing the connection after every answer, measured with wrk in one run.
# Usage: bench/shell/home_vs_nginx.sh [seconds] [connections]
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
seconds=${1:-10}
connections=${2:-64}

install_packages nginx-light wrk
[ -x "$ORVANE_ROOT/build/ssp-main/orvane-ssp" ] || build_tree "$ORVANE_ROOT/build" -DCMAKE_BUILD_TYPE=Release

tmp=$(mktemp -d /tmp/orvane-bench.XXXXXX)
chmod 755 "$tmp"
cleanup() {
    stop_by_pidfile "$tmp/nginx/nginx.pid"
    [ -n "${KEEP_LOGS:-}" ] && cat "$tmp/nginx/logs/error.log" >&2
    stop_pid "${ssp_pid:-}"
    rm -rf "$tmp"
}
trap cleanup EXIT

printf '<html>\n\t\t\t\t<title>Orvane API</title>    \n\t\t\t\t<body>\n\t\t\t\t\t<h1>Orvane API</h1>\n\t\t\t\t</body>\n\t\t\t</html>' \
    > "$tmp/home.html"
nginx_port=$(free_port)
start_nginx "$tmp/nginx" "
    keepalive_timeout 0;
    server {
        listen 127.0.0.1:$nginx_port;
        location = / {
            default_type 'text/html; charset=utf-8';
            root $tmp;
            try_files /home.html =404;
        }
    }"

mkdir -p "$tmp/ws/log"
make_certificate "$tmp/tls" localhost
ssp_port=$(free_port)
ORVANE_WORKSPACE="$tmp/ws" ORVANE_HTTP_PORT=$ssp_port ORVANE_HTTPS_PORT=$(free_port) ORVANE_ADMIN_ADDR=127.0.0.1:$(free_port) ORVANE_TLS_DIR="$tmp/tls" \
    ORVANE_AUCTION_PRICE_KEY=benchbenchben ORVANE_OPENRTB_PRICE_KEY=benchbenchben ORVANE_LINK_KEY=bench \
    ORVANE_REDIS_ADDR=127.0.0.1:1 ORVANE_CLICKHOUSE_ADDR=127.0.0.1:1 \
    "$ORVANE_ROOT/build/ssp-main/orvane-ssp" >/dev/null 2>&1 &
ssp_pid=$!
wait_tcp "$ssp_port" 20 || die "service did not start"
wait_tcp "$nginx_port" 20 || die "nginx did not start"

curl -fsS "http://127.0.0.1:$nginx_port/" | cmp -s - "$tmp/home.html" || die "nginx serves other bytes"
curl -fsS "http://127.0.0.1:$ssp_port/" | cmp -s - "$tmp/home.html" || die "service serves other bytes"

wrk_rps -t2 -c"$connections" -d2s "http://127.0.0.1:$nginx_port/" >/dev/null  # warm-up
nginx_rps=$(wrk_rps -t2 -c"$connections" -d"${seconds}s" "http://127.0.0.1:$nginx_port/")
ssp_rps=$(wrk_rps -t2 -c"$connections" -d"${seconds}s" "http://127.0.0.1:$ssp_port/")
ratio=$(awk -v a="$ssp_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')
echo "GET / with keep-alive off, $connections connections, ${seconds}s each"
echo "nginx:   $nginx_rps req/s"
echo "service: $ssp_rps req/s"
echo "ratio:   $ratio (goal >= 0.90)"
