#!/usr/bin/env bash
# System calls, context switches and CPU time of the service per answered ad
# request, a candidate build against a baseline binary in the same run, traffic
# lines on and off. The set-up is the one of cpu_per_request.sh (stdout to a
# file, Redis and ClickHouse receiving the rows, three DSPs answering at once from
# nginx). The counts (perf stat software events) are not distorted by other work
# sharing the cores, unlike times; the two builds are loaded at the same time.
# Usage: bench/pipeline/calls_per_request.sh BASE_BINARY [seconds] [connections] [rounds]
# ORVANE_BUILD names the candidate's build tree (default build/). With
# ORVANE_PROFILE=FILE one more run of the candidate (traffic lines on) is sampled
# with perf record; its report by library and by symbol goes to FILE.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/service.sh"
base_bin=${1:?usage: $0 BASE_BINARY [seconds] [connections] [rounds]}
seconds=${2:-5}
connections=${3:-32}
rounds=${4:-2}
here=$(cd "$(dirname "$0")" && pwd)
build=${ORVANE_BUILD:-$ORVANE_ROOT/build}

install_packages nginx-light wrk curl redis-server clickhouse-server clickhouse-client linux-perf
[ -x "$build/ssp-main/orvane-ssp" ] || build_tree "$build" -DCMAKE_BUILD_TYPE=Release
[ -x "$base_bin" ] || die "no baseline binary at $base_bin"

tmp=$(mktemp -d /tmp/orvane-bench.XXXXXX)
chmod 755 "$tmp"
stage_base "$base_bin" "$tmp"
declare -A pid port
cleanup() {
    stop_pid "${pid[@]}"
    stop_backends "$tmp"
    rm -rf "$tmp"
}
trap cleanup EXIT

start_backends "$tmp"
names="base-on new-on base-off new-off"
for name in $names; do
    tree=$build
    [ "${name%-*}" = base ] && tree=$tmp/base
    : $((RANDOM))
    ORVANE_TRAFFIC_LINES=${name#*-} SSP_STDOUT="$tmp/$name.out" start_ssp "$tree" "$tmp/$name"
    pid[$name]=$ssp_pid
    port[$name]=$ssp_port
    check_bidders "$tmp" "$ssp_port"
done
export AD_REQUEST_FILE="$tmp/request.json"
tick=$(getconf CLK_TCK)

# measure NAME ROUND: one wrk run against NAME under perf stat; writes answered
# requests, CPU ticks, system calls and context switches to a file of its own.
measure() {
    local name=$1 round=$2 before after out n bad
    before=$(awk '{ print $14 + $15 }' "/proc/${pid[$name]}/stat")
    out=$(perf stat -x, -e raw_syscalls:sys_enter,context-switches -o "$tmp/perf.$name" -p "${pid[$name]}" -- \
        wrk -t1 -c"$connections" -d"${seconds}s" -s "$here/post.lua" "http://127.0.0.1:${port[$name]}/ssp_request")
    after=$(awk '{ print $14 + $15 }' "/proc/${pid[$name]}/stat")
    n=$(echo "$out" | awk '/requests in/ { print $1 }')
    bad=$(echo "$out" | awk '/Non-2xx/ { print $NF }')
    echo "$((n - ${bad:-0})) $((after - before)) $(awk -F, '/sys_enter/ { print $1 }' "$tmp/perf.$name")" \
        "$(awk -F, '/context-switches/ { print $1 }' "$tmp/perf.$name")" > "$tmp/result.$name.$round"
}

say "warm-up"
for name in $names; do
    wrk -t2 -c"$connections" -d2s -s "$here/post.lua" "http://127.0.0.1:${port[$name]}/ssp_request" >/dev/null
done
# Both builds are loaded at the same time, so that both see the same share of
# the cores and the same noise from other work on the machine.
for r in $(seq "$rounds"); do
    say "round $r of $rounds"
    for lines in on off; do
        measure "base-$lines" "$r" &
        first=$!
        measure "new-$lines" "$r" &
        wait "$first" $!
    done
done
declare -A answered ticks syscalls switches
for name in $names; do
    read -r answered[$name] ticks[$name] syscalls[$name] switches[$name] < <(cat "$tmp"/result."$name".* \
        | awk '{ n += $1; t += $2; s += $3; c += $4 } END { print n, t, s, c }')
done

echo "POST /ssp_request, 3 DSPs answering at once; $connections connections, $rounds rounds of ${seconds}s"
printf '%-9s %10s %10s %14s %10s\n' build answered "cpu us/req" "syscalls/req" "switch/req"
per() {  # per TOTAL NAME: TOTAL per answered request of NAME
    awk -v t="$1" -v n="${answered[$2]}" 'BEGIN { printf "%.2f", (n > 0 ? t / n : 0) }'
}
declare -A cpu
for name in $names; do
    cpu[$name]=$(awk -v t="${ticks[$name]}" -v hz="$tick" -v n="${answered[$name]}" \
        'BEGIN { printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0) }')
    printf '%-9s %10s %10s %14s %10s\n' "$name" "${answered[$name]}" "${cpu[$name]}" \
        "$(per "${syscalls[$name]}" "$name")" "$(per "${switches[$name]}" "$name")"
done
for lines in on off; do
    awk -v a="${cpu[new-$lines]}" -v b="${cpu[base-$lines]}" -v l="$lines" \
        'BEGIN { printf "CPU per request, traffic lines %s: new / base = %.3f\n", l, a / b }'
done
if [ -n "${ORVANE_PROFILE:-}" ]; then
    say "profile of new-on"
    perf record -F 2000 -e cpu-clock -g -o "$tmp/perf.data" -p "${pid[new-on]}" -- \
        wrk -t2 -c"$connections" -d"${seconds}s" -s "$here/post.lua" "http://127.0.0.1:${port[new-on]}/ssp_request" \
        >/dev/null 2>&1
    {
        perf report -i "$tmp/perf.data" --no-children --sort dso --stdio -g none 2>/dev/null | grep -v '^#' | grep -v '^$'
        perf report -i "$tmp/perf.data" --no-children --sort dso,symbol --stdio -g none 2>/dev/null \
            | grep -v "^#" | grep -v "^$" | sed -e "s/[ -]*$//" | head -150
    } > "$ORVANE_PROFILE"
fi
