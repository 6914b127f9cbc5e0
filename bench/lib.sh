# Shared by the benchmark scripts: a private nginx and wrk runs.
# shellcheck shell=bash
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"

# start_nginx DIR CONF_BODY: writes DIR/nginx.conf around the given http{} body
# and starts nginx in the background; stop it with stop_by_pidfile DIR/nginx.pid.
start_nginx() {
    local dir=$1 body=$2
    mkdir -p "$dir/logs" "$dir/tmp"
    cat > "$dir/nginx.conf" <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $dir/tmp;
    proxy_temp_path $dir/tmp;
    fastcgi_temp_path $dir/tmp;
    uwsgi_temp_path $dir/tmp;
    scgi_temp_path $dir/tmp;
$body
}
CONF
    nginx -c "$dir/nginx.conf" -p "$dir" -g 'daemon on;' || die "nginx did not start"
}

# start_stores DIR: a private Redis and a ClickHouse with the schema, under
# DIR/redis and DIR/clickhouse; sets redis_port, ch_port and ch_http_port.
# stop_stores DIR stops them again.
start_stores() {
    local dir=$1
    redis_port=$(free_port)
    start_redis "$dir/redis" "$redis_port"
    ch_port=$(free_port)
    ch_http_port=$(free_port)
    start_clickhouse "$dir/clickhouse" "$ch_port" "$ch_http_port"
    apply_schema "$ch_port"
}

stop_stores() {
    stop_by_pidfile "$1/clickhouse/clickhouse.pid"
    stop_by_pidfile "$1/redis/redis.pid"
}

# wrk_rps ARGS...: runs wrk and prints its requests per second.
wrk_rps() {
    wrk "$@" | awk '/Requests\/sec/ {print $2}'
}

# signed_query PATH QUERY KEY: QUERY with the issue time and signature the service
# puts on its beacon and player event links (HMAC-SHA256 under ORVANE_LINK_KEY of
# PATH?QUERY&t=NOW), so that a hand-made beacon is recorded as a genuine one is.
signed_query() {
    local path=$1 query=$2 key=$3 sig
    query="$query&t=$(date +%s)"
    sig=$(printf '%s' "$path?$query" | openssl dgst -sha256 -hmac "$key" | awk '{print $NF}')
    printf '%s&sig=%s\n' "$query" "$sig"
}

# signed_beacons COUNT KEY FILE: COUNT impression beacon queries into FILE, one a
# line, each of a request of its own and signed as signed_query signs: the service
# records a beacon once, so a run sending one beacon over and over measures repeats.
# Every call makes requests of its own.
signed_beacons() {
    python3 - "$1" "$2" "$3" <<'PY'
import hashlib, hmac, os, sys, time
count, key, path = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3]
t = int(time.time())
prefix = os.urandom(4).hex()
with open(path, "w") as out:
    for n in range(count):
        rid = "%s-%04x-4%03x-8%03x-%012x" % (prefix, (n >> 40) & 0xffff, (n >> 28) & 0xfff, (n >> 16) & 0xfff, n)
        q = "zoneid=12&bidderid=7&requestid=%s&banner_type=banner&won_price=0.05&t=%d" % (rid, t)
        out.write(q + "&sig=" + hmac.new(key, ("/imp_url?" + q).encode(), hashlib.sha256).hexdigest() + "\n")
PY
}
