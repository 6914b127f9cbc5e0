# shellcheck shell=bash
# start_ssp BUILD TMP [ADMIN_ADDR]: starts the service from BUILD with a workspace,
# certificate and ports under TMP; the admin listener on ADMIN_ADDR when given
# (empty switches it off), else on a free port. Statistics and store are unreachable unless REDIS_ADDR and
# CLICKHOUSE_ADDR name servers (rows are then queued and dropped, so a run
# measures the request path alone). Standard output goes to SSP_STDOUT (default
# /dev/null). SSP_WRAPPER runs it under another program (a profiler), given
# SSP_START_SECONDS (default 20) to open its port. Sets ssp_port and ssp_pid.
start_ssp() {
    local build=$1 tmp=$2
    local admin=${3-127.0.0.1:$(free_port)}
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
    # The DSP stand-ins listen on 127.0.0.1, which the service refuses to call
    # unless told otherwise.
    ORVANE_WORKSPACE="$tmp/ws" ORVANE_HTTP_PORT=$ssp_port ORVANE_HTTPS_PORT=$tls_port ORVANE_ADMIN_ADDR=$admin ORVANE_TLS_DIR="$tmp/tls" \
        ORVANE_DSP_ALLOW=127.0.0.1,::1 ORVANE_AUCTION_PRICE_KEY=benchbenchben ORVANE_OPENRTB_PRICE_KEY=benchbenchben ORVANE_LINK_KEY=bench \
        ORVANE_REDIS_ADDR=${REDIS_ADDR:-127.0.0.1:1} ORVANE_CLICKHOUSE_ADDR=${CLICKHOUSE_ADDR:-127.0.0.1:1} \
        ${SSP_WRAPPER:-} "$build/ssp-main/orvane-ssp" >"${SSP_STDOUT:-/dev/null}" 2>"$tmp/ssp.err" &
    ssp_pid=$!
    wait_tcp "$ssp_port" "${SSP_START_SECONDS:-20}" || die "service did not start: $(cat "$tmp/ssp.err")"
}

# stage_base BINARY DIR: a baseline binary as the build tree DIR/base, for start_ssp.
stage_base() {
    [ -x "$1" ] || die "no baseline binary at $1"
    mkdir -p "$2/base/ssp-main"
    cp "$1" "$2/base/ssp-main/orvane-ssp"
}

# write_bids DIR: bid1.json .. bid3.json, bid responses for impression "1" at
# prices 1, 2 and 3.
write_bids() {
    local dir=$1 p
    mkdir -p "$dir"
    for p in 1 2 3; do
        printf '{"id":"bench-%s","seatbid":[{"seat":"s%s","bid":[{"impid":"1","price":%s,"adid":"ad%s","cid":"c1","adm":"<div><a href=\\"https://adv.example/\\">Ad</a></div>","nurl":"https://dsp.example/win?p=${AUCTION_PRICE}","burl":"https://dsp.example/bill?p=${AUCTION_PRICE}"}]}],"cur":"USD"}' \
            "$p" "$p" "$p" "$p" > "$dir/bid$p.json"
    done
}

# write_request FILE DSP_PORT: an ad request naming three DSPs on DSP_PORT
# (paths /bid1.json .. /bid3.json); the third one wins.
write_request() {
    sed "s/DSPPORT/$2/g" > "$1" <<'JSON'
{"id":"bench","tmax":300,"imp":[{"id":"1","banner":{"w":300,"h":250}}],
 "site":{"id":"101","domain":"news.example","page":"https://news.example/a"},
 "device":{"ua":"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0","ip":"192.0.2.1","devicetype":2},
 "user":{"id":"u1"},
 "dsp":[{"id":1,"ver":"2.5","ping_url":"http://127.0.0.1:DSPPORT/bid1.json","at":1,"cur":["USD"]},
        {"id":2,"ver":"2.5","ping_url":"http://127.0.0.1:DSPPORT/bid2.json","at":1,"cur":["USD"]},
        {"id":3,"ver":"2.5","ping_url":"http://127.0.0.1:DSPPORT/bid3.json","at":2,"cur":["USD"],"seconBidBuffer":0.1}]}
JSON
}

# dsp_server PORT DIR: an nginx server block answering a POST of /NAME with the
# file DIR/NAME (nginx answers 405 to a POST for a static file, which error_page
# turns into the file itself with 200), keep-alive on as bidders keep it.
dsp_server() {
    cat <<CONF
    server {
        listen 127.0.0.1:$1;
        keepalive_requests 1000000;
        location / {
            root $2;
            default_type application/json;
            error_page 405 =200 \$uri;
        }
    }
CONF
}

# start_bidders DIR: one nginx under DIR with three DSP stand-ins answering at
# once (static bid answers, keep-alive on; port dsp_port) and a static server
# with keep-alive off (port static_port) as the baseline; writes DIR/request.json,
# an ad request naming the three DSPs, the third with second price.
start_bidders() {
    local dir=$1
    dsp_port=$(free_port)
    : $((RANDOM))  # free_port runs in a subshell: draw here so the next port differs
    static_port=$(free_port)
    write_bids "$dir/www"
    start_nginx "$dir/nginx" "$(dsp_server "$dsp_port" "$dir/www")
    server {
        listen 127.0.0.1:$static_port;
        keepalive_timeout 0;
        location / {
            root $dir/www;
            default_type application/json;
        }
    }"
    write_request "$dir/request.json" "$dsp_port"
}

# check_bidders DIR SERVICE_PORT: one ad request must find its winner; its answer
# becomes DIR/www/answer.json, the baseline's static file (sets size).
check_bidders() {
    local dir=$1 port=$2
    wait_tcp "$dsp_port" 20 || die "nginx did not start"

    curl -fsS -X POST --data-binary @"$dir/www/bid1.json" "http://127.0.0.1:$dsp_port/bid1.json" | cmp -s - "$dir/www/bid1.json" \
        || die "the DSP stand-in does not answer POSTs"
    curl -fsS --data-binary @"$dir/request.json" "http://127.0.0.1:$port/ssp_request" > "$dir/www/answer.json"
    grep -q '"ads":{"1":{"id":"bench-3"' "$dir/www/answer.json" || die "no winner: $(cat "$dir/www/answer.json")"
    size=$(stat -c %s "$dir/www/answer.json")
}

# start_backends DIR: the DSP stand-ins (start_bidders), a Redis and a ClickHouse
# with the schema under DIR; exports REDIS_ADDR and CLICKHOUSE_ADDR for
# start_ssp and sets ch_port. stop_backends DIR stops them again.
start_backends() {
    local dir=$1
    start_bidders "$dir"
    start_stores "$dir"
    export REDIS_ADDR=127.0.0.1:$redis_port CLICKHOUSE_ADDR=127.0.0.1:$ch_port
}

stop_backends() {
    stop_by_pidfile "$1/nginx/nginx.pid"
    stop_stores "$1"
}
