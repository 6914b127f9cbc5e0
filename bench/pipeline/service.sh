# shellcheck shell=bash
# start_ssp BUILD TMP [ADMIN_ADDR]: starts the service from BUILD with a workspace,
# certificate and ports under TMP; the admin listener on ADMIN_ADDR when given
# (empty switches it off), else on a free port. Statistics and store are unreachable unless REDIS_ADDR and
# CLICKHOUSE_ADDR name servers (rows are then queued and dropped, so a run
# measures the request path alone). Sets ssp_port and ssp_pid.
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
    ORVANE_WORKSPACE="$tmp/ws" ORVANE_HTTP_PORT=$ssp_port ORVANE_HTTPS_PORT=$tls_port ORVANE_ADMIN_ADDR=$admin ORVANE_TLS_DIR="$tmp/tls" \
        ORVANE_AUCTION_PRICE_KEY=benchbenchben ORVANE_OPENRTB_PRICE_KEY=benchbenchben ORVANE_LINK_KEY=bench \
        ORVANE_REDIS_ADDR=${REDIS_ADDR:-127.0.0.1:1} ORVANE_CLICKHOUSE_ADDR=${CLICKHOUSE_ADDR:-127.0.0.1:1} \
        "$build/ssp-main/orvane-ssp" >/dev/null 2>"$tmp/ssp.err" &
    ssp_pid=$!
    wait_tcp "$ssp_port" 20 || die "service did not start: $(cat "$tmp/ssp.err")"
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
