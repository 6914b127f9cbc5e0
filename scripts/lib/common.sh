# Shared by scripts/run, scripts/test and the benchmarks: packages, build,
# local Redis and ClickHouse, secrets and certificate.
# shellcheck shell=bash

ORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Let compiler caches be shared between clones of the repository.
export CCACHE_BASEDIR="$ORVANE_ROOT" CCACHE_NOHASHDIR=1

say() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

ORVANE_PACKAGES=(
    build-essential g++ cmake ninja-build pkg-config ccache
    libboost1.81-dev libboost-json1.81-dev libboost-system1.81-dev
    libssl-dev libcurl4-openssl-dev libhiredis-dev zlib1g-dev libdeflate-dev libmimalloc-dev liburing-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    redis-server redis-sentinel clickhouse-server clickhouse-client
    openssl curl ca-certificates iproute2 procps
)
ORVANE_TEST_PACKAGES=(clang-14 libclang-rt-14-dev nginx-light wrk libxml2-dev prometheus chromium nodejs)
# The fleet test: its load balancer, and the clock its traffic instances run on.
ORVANE_TEST_PACKAGES+=(haproxy faketime)
# The player test's media file: vpxenc encodes its frames as VP8 WebM.
ORVANE_TEST_PACKAGES+=(vpx-tools)
# The ClickHouse cluster of the tests: ZooKeeper's server (the package without
# the system service; the scripts run their own) and the Java it runs on.
ORVANE_CLUSTER_PACKAGES=(zookeeper default-jre-headless)
# scripts/fuzz: clang with its libFuzzer runtime, and jq to shape the seeds.
ORVANE_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev jq)

# Installs whatever of the named Debian packages is missing.
install_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    say "installing: ${missing[*]}"
    [ "$(id -u)" -eq 0 ] || die "missing packages (${missing[*]}); run as root to install them"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # the server package tries to start a system-wide instance; we run our own
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    rm -f /usr/sbin/policy-rc.d
}

# The Node packages of the tests, pinned by their lock files: the browser tests'
# (tests/browser; they drive Debian's Chromium, so no browser is downloaded) and
# the OpenAPI document's checker (tests/openapi; Debian 12 has no maintained
# OpenAPI 3.1 validator).
install_browser_test_modules() {
    if ! command -v npm >/dev/null; then
        say "no npm: the browser tests and the OpenAPI check will be skipped"
        return 0
    fi
    local dir="$ORVANE_ROOT/tests/browser"
    if [ ! -d "$dir/node_modules/playwright-core" ] || [ ! -d "$dir/node_modules/@dailymotion/vast-client" ]; then
        say "npm packages of the browser tests"
        PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$dir" --no-audit --no-fund >/dev/null
    fi
    dir="$ORVANE_ROOT/tests/openapi"
    if [ ! -d "$dir/node_modules/@seriousme/openapi-schema-validator" ]; then
        say "npm packages of the OpenAPI check"
        npm ci --prefix "$dir" --no-audit --no-fund >/dev/null
    fi
    build_prebid_client
}

# The Prebid.js build with our adapter (clients/prebid/dist/prebid-orvane.js), which the
# page test serves: Prebid.js and webpack from npm, pinned by the lock file; built again
# whenever its sources are newer than the build.
build_prebid_client() {
    local dir="$ORVANE_ROOT/clients/prebid"
    local out="$dir/dist/prebid-orvane.js"
    if [ ! -d "$dir/node_modules/prebid.js" ] || [ ! -d "$dir/node_modules/webpack" ]; then
        say "npm packages of the Prebid.js adapter"
        npm ci --prefix "$dir" --no-audit --no-fund >/dev/null
        rm -f "$out"
    fi
    if [ ! -f "$out" ] || [ -n "$(find "$dir/modules" "$dir/src" "$dir/webpack.config.cjs" "$dir/package-lock.json" -newer "$out" 2>/dev/null)" ]; then
        say "Prebid.js build with the adapter"
        (cd "$dir" && npm run --silent build >/dev/null)
    fi
}

# build DIR [cmake options...]
build_tree() {
    local dir=$1
    shift
    cmake -S "$ORVANE_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    ninja -C "$dir"
}

pid_alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# A TCP port on 127.0.0.1 nobody listens on, from a range keyed on this process.
# Ports come from below the kernel's ephemeral range (32768 up by default), so
# the outgoing connections of a busy benchmark or test never hold the one drawn;
# a port with a socket in any state is passed over.
free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$((20000 + RANDOM % 12000))
        if ! ss -Htan "sport = :$port" | grep -q .; then
            echo "$port"
            return 0
        fi
    done
    die "no free port found"
}

wait_tcp() {  # wait_tcp PORT SECONDS
    local i
    for i in $(seq 1 $(($2 * 10))); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# start_redis DIR PORT
start_redis() {
    local dir=$1 port=$2
    mkdir -p "$dir"
    if pid_alive "$dir/redis.pid"; then
        return 0
    fi
    redis-server --port "$port" --bind 127.0.0.1 --dir "$dir" --daemonize yes \
        --pidfile "$dir/redis.pid" --logfile "$dir/redis.log" >/dev/null
    wait_tcp "$port" 20 || die "redis did not start (see $dir/redis.log)"
}

# The Sentinel set of the tests: its monitored name, its ACL user, and passwords
# that are test fixtures, not secrets.
ORVANE_TEST_REDIS_MASTER=orvane-set
ORVANE_TEST_REDIS_USER=orvane
ORVANE_TEST_REDIS_PASSWORD=set-user-pw
ORVANE_TEST_REDIS_DEFAULT_PASSWORD=set-default-pw
ORVANE_TEST_REDIS_SENTINEL_PASSWORD=set-sentinel-pw

# start_redis_set DIR PRIMARY_PORT REPLICA_PORT SENTINEL_PORT...: a primary and a
# replica that require a login (the ACL user above, and a password for the default
# user), and Sentinels (which require their own password) monitoring them under
# $ORVANE_TEST_REDIS_MASTER; a Sentinel fails the primary over one second after it
# stops answering. Each node's configuration is DIR/node<port>/redis.conf, which
# starts it again (it then comes back as whatever the Sentinels make of it).
start_redis_set() {
    local dir=$1 primary=$2 replica=$3
    shift 3
    local port node
    for port in "$primary" "$replica"; do
        node="$dir/node$port"
        mkdir -p "$node"
        cat > "$node/redis.conf" <<CONF
port $port
bind 127.0.0.1
dir $node
daemonize yes
pidfile $node/redis.pid
logfile $node/redis.log
save ""
appendonly no
user default on >$ORVANE_TEST_REDIS_DEFAULT_PASSWORD ~* &* +@all
user $ORVANE_TEST_REDIS_USER on >$ORVANE_TEST_REDIS_PASSWORD ~* &* +@all
masteruser $ORVANE_TEST_REDIS_USER
masterauth $ORVANE_TEST_REDIS_PASSWORD
CONF
        [ "$port" = "$replica" ] && echo "replicaof 127.0.0.1 $primary" >> "$node/redis.conf"
        redis-server "$node/redis.conf" >/dev/null
        wait_tcp "$port" 20 || die "redis $port did not start (see $node/redis.log)"
    done
    for port in "$@"; do
        node="$dir/sentinel$port"
        mkdir -p "$node"
        cat > "$node/sentinel.conf" <<CONF
port $port
bind 127.0.0.1
dir $node
daemonize yes
pidfile $node/sentinel.pid
logfile $node/sentinel.log
requirepass $ORVANE_TEST_REDIS_SENTINEL_PASSWORD
sentinel sentinel-pass $ORVANE_TEST_REDIS_SENTINEL_PASSWORD
sentinel monitor $ORVANE_TEST_REDIS_MASTER 127.0.0.1 $primary 2
sentinel auth-user $ORVANE_TEST_REDIS_MASTER $ORVANE_TEST_REDIS_USER
sentinel auth-pass $ORVANE_TEST_REDIS_MASTER $ORVANE_TEST_REDIS_PASSWORD
sentinel down-after-milliseconds $ORVANE_TEST_REDIS_MASTER 1000
sentinel failover-timeout $ORVANE_TEST_REDIS_MASTER 5000
sentinel parallel-syncs $ORVANE_TEST_REDIS_MASTER 1
CONF
        redis-sentinel "$node/sentinel.conf" >/dev/null
        wait_tcp "$port" 20 || die "sentinel $port did not start (see $node/sentinel.log)"
    done
}

# stop_redis_set DIR: every node and Sentinel of the set under DIR.
stop_redis_set() {
    local f
    for f in "$1"/*/redis.pid "$1"/*/sentinel.pid; do
        [ -f "$f" ] && stop_by_pidfile "$f"
    done
    return 0
}

# stop_pid PID...: ends child processes of this shell with SIGTERM and reaps
# them; empty arguments and processes already gone are passed over. (A bare
# `kill P && wait P` fails with the child's status, which under `set -e` ends an
# EXIT trap before the rest of its clean-up.)
stop_pid() {
    local p
    for p in "$@"; do
        [ -n "$p" ] || continue
        kill "$p" 2>/dev/null || continue
        wait "$p" 2>/dev/null || true
    done
}

stop_by_pidfile() {
    local f=$1 i
    pid_alive "$f" || return 0
    local pid
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null
    for i in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}

# start_clickhouse DIR TCP_PORT HTTP_PORT [EXTRA_CONFIG_XML [USERS_XML]]
start_clickhouse() {
    local dir=$1 port=$2 http_port=$3 extra=${4:-} users=${5:-/etc/clickhouse-server/users.xml}
    mkdir -p "$dir"/{data,tmp,user_files,format_schemas,log}
    if pid_alive "$dir/clickhouse.pid"; then
        return 0
    fi
    cat > "$dir/config.xml" <<XML
<?xml version="1.0"?>
<yandex>
    <logger>
        <level>warning</level>
        <log>$dir/log/clickhouse-server.log</log>
        <errorlog>$dir/log/clickhouse-server.err.log</errorlog>
        <size>100M</size>
        <count>2</count>
    </logger>
    <tcp_port>$port</tcp_port>
    <http_port>$http_port</http_port>
    <listen_host>127.0.0.1</listen_host>
    <max_connections>4096</max_connections>
    <max_concurrent_queries>100</max_concurrent_queries>
    <uncompressed_cache_size>268435456</uncompressed_cache_size>
    <mark_cache_size>268435456</mark_cache_size>
    <path>$dir/data/</path>
    <tmp_path>$dir/tmp/</tmp_path>
    <user_files_path>$dir/user_files/</user_files_path>
    <format_schema_path>$dir/format_schemas/</format_schema_path>
    <users_config>$users</users_config>
    <default_profile>default</default_profile>
    <default_database>default</default_database>
    <mlock_executable>false</mlock_executable>
$extra
</yandex>
XML
    clickhouse-server --config-file="$dir/config.xml" --pid-file="$dir/clickhouse.pid" --daemon \
        >"$dir/log/stdout.log" 2>&1 || die "clickhouse did not start (see $dir/log)"
    wait_tcp "$port" 60 || die "clickhouse did not open port $port (see $dir/log)"
    local i
    for i in $(seq 1 100); do
        clickhouse-client --port "$port" --query 'SELECT 1' >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    die "clickhouse does not answer queries (see $dir/log)"
}

# apply_schema TCP_PORT
apply_schema() {
    clickhouse-client --port "$1" --multiquery < "$ORVANE_ROOT/deploy/clickhouse/schema.sql"
}

# start_zookeeper DIR PORT: a one-server ZooKeeper on 127.0.0.1, run from the
# Debian package's jar with its own configuration and data under DIR.
start_zookeeper() {
    local dir=$1 port=$2
    mkdir -p "$dir/data"
    if pid_alive "$dir/zookeeper.pid"; then
        return 0
    fi
    cat > "$dir/zoo.cfg" <<CFG
tickTime=500
initLimit=10
syncLimit=5
dataDir=$dir/data
clientPort=$port
clientPortAddress=127.0.0.1
maxClientCnxns=0
admin.enableServer=false
CFG
    (
        cd "$dir" || exit 1
        nohup java -Xmx256m -Dzookeeper.jmx.log4j.disable=true \
            -cp "$dir:/usr/share/java/zookeeper.jar" org.apache.zookeeper.server.ZooKeeperServerMain \
            "$dir/zoo.cfg" >"$dir/zookeeper.log" 2>&1 </dev/null &
        echo $! >"$dir/zookeeper.pid"
    )
    wait_tcp "$port" 60 || die "zookeeper did not open port $port (see $dir/zookeeper.log)"
}

# The cluster's name in the servers' configuration and in deploy/clickhouse/cluster/.
ORVANE_CLICKHOUSE_CLUSTER_NAME=orvane

# start_clickhouse_cluster DIR ZK_PORT TCP_PORT1 TCP_PORT2: two ClickHouse servers
# on 127.0.0.1, one shard each (one replica per shard), coordinated by the
# ZooKeeper on ZK_PORT, under DIR/node1 and DIR/node2.
start_clickhouse_cluster() {
    local dir=$1 zk_port=$2 port1=$3 port2=$4
    local shards="" i port
    for port in "$port1" "$port2"; do
        shards+="<shard><internal_replication>true</internal_replication>"
        shards+="<replica><host>127.0.0.1</host><port>$port</port></replica></shard>"
    done
    i=0
    for port in "$port1" "$port2"; do
        i=$((i + 1))
        # the stock users with the cluster's own settings beside them
        mkdir -p "$dir/node$i/users.d"
        cp /etc/clickhouse-server/users.xml "$dir/node$i/users.xml"
        cp "$ORVANE_ROOT/deploy/clickhouse/cluster/users.d/orvane.xml" "$dir/node$i/users.d/"
        start_clickhouse "$dir/node$i" "$port" "$(free_port)" "
    <interserver_http_host>127.0.0.1</interserver_http_host>
    <interserver_http_port>$(free_port)</interserver_http_port>
    <remote_servers><$ORVANE_CLICKHOUSE_CLUSTER_NAME>$shards</$ORVANE_CLICKHOUSE_CLUSTER_NAME></remote_servers>
    <zookeeper><node><host>127.0.0.1</host><port>$zk_port</port></node></zookeeper>
    <macros><shard>0$i</shard><replica>node$i</replica></macros>
    <distributed_ddl><path>/clickhouse/task_queue/ddl</path></distributed_ddl>" "$dir/node$i/users.xml"
    done
}

# apply_cluster_schema TCP_PORT...: the cluster schema on every node named.
apply_cluster_schema() {
    local port
    for port in "$@"; do
        clickhouse-client --port "$port" --multiquery < "$ORVANE_ROOT/deploy/clickhouse/cluster/schema.sql"
    done
}

# make_secrets FILE: the price keys and link key, made once and kept.
make_secrets() {
    local f=$1
    if [ ! -s "$f" ]; then
        local old_umask
        old_umask=$(umask)
        umask 077
        {
            echo "ORVANE_AUCTION_PRICE_KEY=$(openssl rand -hex 32 | cut -c1-13)"
            echo "ORVANE_OPENRTB_PRICE_KEY=$(openssl rand -hex 32 | cut -c1-13)"
            echo "ORVANE_LINK_KEY=$(openssl rand -hex 32)"
        } > "$f"
        umask "$old_umask"
    fi
}

# make_certificate DIR HOST: self-signed fullchain.pem and privkey.pem, made once.
make_certificate() {
    local dir=$1 host=$2
    mkdir -p "$dir"
    [ -s "$dir/fullchain.pem" ] && [ -s "$dir/privkey.pem" ] && return 0
    openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/CN=$host" \
        -addext "subjectAltName=DNS:$host,DNS:localhost,IP:127.0.0.1" \
        -keyout "$dir/privkey.pem" -out "$dir/fullchain.pem" 2>/dev/null
    chmod 600 "$dir/privkey.pem"
}
