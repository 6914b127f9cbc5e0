# shellcheck shell=bash
# start_ssp BUILD TMP: starts the service from BUILD with a workspace, certificate
# and ports under TMP. Statistics and store are unreachable unless REDIS_ADDR and
# CLICKHOUSE_ADDR name servers (rows are then queued and dropped, so a run
# measures the request path alone). Sets ssp_port and ssp_pid.
start_ssp() {
    local build=$1 tmp=$2
    mkdir -p "$tmp/ws/log"
    make_certificate "$tmp/tls" localhost
    ssp_port=$(free_port)
    # free_port runs in a subshell: draw in this shell too, or the next call may
    # repeat the same number.
    local tls_port=$ssp_port
    while [ "$tls_port" = "$ssp_port" ]; do
        : $((RANDOM))
        tls_port=$(free_port)
    done
    ORVANE_WORKSPACE="$tmp/ws" ORVANE_HTTP_PORT=$ssp_port ORVANE_HTTPS_PORT=$tls_port ORVANE_ADMIN_ADDR=127.0.0.1:$(free_port) ORVANE_TLS_DIR="$tmp/tls" \
        ORVANE_AUCTION_PRICE_KEY=benchbenchben ORVANE_OPENRTB_PRICE_KEY=benchbenchben ORVANE_LINK_KEY=bench \
        ORVANE_REDIS_ADDR=${REDIS_ADDR:-127.0.0.1:1} ORVANE_CLICKHOUSE_ADDR=${CLICKHOUSE_ADDR:-127.0.0.1:1} \
        "$build/ssp-main/orvane-ssp" >/dev/null 2>"$tmp/ssp.err" &
    ssp_pid=$!
    wait_tcp "$ssp_port" 20 || die "service did not start: $(cat "$tmp/ssp.err")"
}
