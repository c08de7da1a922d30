#!/usr/bin/env bash
# Builds the default flavour (benchmarks on), runs every benchmark one after another and prints
# the goal lines ("RATIO <name> <value> goal <op> <goal>") of all of them at the end. The full
# output of each benchmark stays in the log folder. Never part of the test suite: figures need an
# otherwise idle machine.
#   scripts/bench-goals.sh [log folder]
set -uo pipefail
cd "$(dirname "$0")/.."
dir=$(scripts/build.sh default | tail -n 1) || exit 1
logs=${1:-$(mktemp -d /tmp/bench-goals-XXXXXX)}
mkdir -p "$logs"

# A private network namespace (when allowed) keeps the benchmarks' sockets apart from anything
# else on the machine that listens on loopback.
isolated() {
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

status=0
for bench in LockFreeQueue_bench bench_hostapp bench_hostmedia bench_logger BrokerExtract_bench UpdateDownload_bench \
             bench_proxy_lookup bench_plugin_calls bench_videopaint bench_capture bench_dxq_page bench_appcapture; do
  program="$dir/bench/$bench"
  if [ ! -x "$program" ]; then
    echo "$bench: not built" >&2
    status=1
    continue
  fi
  echo "running $bench (output in $logs/$bench.log)"
  if ! isolated "$program" >"$logs/$bench.log" 2>&1; then
    echo "$bench: failed, see $logs/$bench.log" >&2
    status=1
  fi
done

echo
for log in "$logs"/LockFreeQueue_bench.log "$logs"/bench_hostapp.log "$logs"/bench_hostmedia.log \
           "$logs"/bench_logger.log "$logs"/BrokerExtract_bench.log "$logs"/UpdateDownload_bench.log \
           "$logs"/bench_plugin_calls.log \
           "$logs"/bench_videopaint.log "$logs"/bench_capture.log \
           "$logs"/bench_dxq_page.log "$logs"/bench_appcapture.log; do
  if ! grep -q '^RATIO ' "$log" 2>/dev/null; then
    echo "no goal line from $(basename "$log" .log)" >&2
    status=1
  fi
  grep -h '^RATIO ' "$log" 2>/dev/null
done
exit $status
