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

# wrk_rps ARGS...: runs wrk and prints its requests per second.
wrk_rps() {
    wrk "$@" | awk '/Requests\/sec/ {print $2}'
}
