#!/usr/bin/env bash
# Instructions the service executes per answered ad request, counted by
# callgrind: a candidate build against a baseline binary, traffic lines on and
# off. Unlike CPU time on a shared machine, the count does not move with what
# else runs, so a change of a few per cent in the service's own work shows. It
# leaves out the kernel (system calls, scheduling) and waiting: a change that
# only moves those needs calls_per_request.sh. The set-up is that of
# cpu_per_request.sh (stdout to a file, Redis and ClickHouse receiving the rows,
# three DSPs answering at once); every thread of the process counts.
# Usage: bench/pipeline/instructions_per_request.sh BASE_BINARY [requests]
# ORVANE_BUILD names the candidate's build tree (default build/). With
# ORVANE_CALLGRIND_KEEP=DIR the callgrind files are kept there for
# callgrind_annotate (inclusive costs per function).
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/service.sh"
base_bin=${1:?usage: $0 BASE_BINARY [requests]}
requests=${2:-2000}
build=${ORVANE_BUILD:-$ORVANE_ROOT/build}

install_packages nginx-light curl redis-server clickhouse-server clickhouse-client valgrind
[ -x "$build/ssp-main/orvane-ssp" ] || build_tree "$build" -DCMAKE_BUILD_TYPE=Release
[ -x "$base_bin" ] || die "no baseline binary at $base_bin"

tmp=$(mktemp -d /tmp/orvane-bench.XXXXXX)
chmod 755 "$tmp"
stage_base "$base_bin" "$tmp"
cleanup() {
    stop_pid "${ssp_pid:-}"
    stop_backends "$tmp"
    rm -rf "$tmp"
}
trap cleanup EXIT
start_backends "$tmp"

# ad_requests PORT N: N ad requests one after another, each answered with its ad.
ad_requests() {
    local port=$1 n=$2 i
    for ((i = 0; i < n; i++)); do
        curl -fsS --data-binary @"$tmp/request.json" "http://127.0.0.1:$port/ssp_request" -o /dev/null
    done
}

# count NAME TREE LINES: sets per[NAME] to the instructions per answered request
# of the binary in TREE. The counters are zeroed after a warm-up and dumped two
# seconds after the measured requests, so the statistics writers have sent their rows.
count() {
    local name=$1 tree=$2 lines=$3 out="$tmp/cg.$1"
    SSP_WRAPPER="valgrind --tool=callgrind --callgrind-out-file=$out.%p --dump-instr=no" \
        SSP_START_SECONDS=120 ORVANE_TRAFFIC_LINES=$lines SSP_STDOUT="$tmp/$name.out" \
        start_ssp "$tree" "$tmp/$name"
    check_bidders "$tmp" "$ssp_port"
    ad_requests "$ssp_port" 50
    sleep 2
    callgrind_control -z "$ssp_pid" >/dev/null 2>&1
    ad_requests "$ssp_port" "$requests"
    sleep 2
    callgrind_control -d "$ssp_pid" >/dev/null 2>&1
    stop_pid "$ssp_pid"
    ssp_pid=
    # The dump on request is part 1; the file without a part number holds the
    # shutdown.
    local dump total
    dump=$(ls "$out".*.1)
    total=$(callgrind_annotate "$dump" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
    if [ -n "${ORVANE_CALLGRIND_KEEP:-}" ]; then
        mkdir -p "$ORVANE_CALLGRIND_KEEP"
        cp "$dump" "$ORVANE_CALLGRIND_KEEP/$name.callgrind"
    fi
    per[$name]=$(awk -v t="$total" -v n="$requests" 'BEGIN { printf "%.0f", t / n }')
}

declare -A per
for lines in on off; do
    say "traffic lines $lines"
    count "base-$lines" "$tmp/base" "$lines"
    count "new-$lines" "$build" "$lines"
done
echo "POST /ssp_request, 3 DSPs answering at once; $requests requests counted per build"
echo "instructions per answered ad request (all threads, user space):"
for lines in on off; do
    printf '  traffic lines %-3s  base %10s  new %10s  new / base = %s\n' "$lines" "${per[base-$lines]}" \
        "${per[new-$lines]}" "$(awk -v a="${per[new-$lines]}" -v b="${per[base-$lines]}" 'BEGIN { printf "%.3f", a / b }')"
done
