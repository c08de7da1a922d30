#!/usr/bin/env bash
# Builds the default flavour (benchmarks on), runs every benchmark one after another and prints
# the goal lines ("RATIO <name> <value> goal <op> <goal>") and the reported figures ("REPORT
# <name> <value>") of all of them at the end. The full output of each benchmark stays in the log
# folder. Never part of the test suite: figures need an otherwise idle machine.
#
# With --runs N (N > 1) the whole set runs N times, each run in <log folder>/run-<i>, and the end
# is bench/README.md's table: per figure its goal, each run's value, the minimum, median and maximum,
# the load average at the start of each run, and a note of the figures whose runs differ by more
# than 15 %.
#   scripts/bench-goals.sh [--runs N] [log folder]
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/isolated.sh
runs=1
if [ "${1:-}" = "--runs" ]; then
  runs=${2:?--runs needs a number}
  shift 2
fi
dir=$(scripts/build.sh default | tail -n 1) || exit 1
logs=${1:-$(mktemp -d /tmp/bench-goals-XXXXXX)}
mkdir -p "$logs"

benchmarks=(LockFreeQueue_bench bench_hostapp bench_hostmedia bench_accept_backoff bench_logger BrokerExtract_bench UpdateDownload_bench
            bench_proxy_lookup bench_plugin_calls bench_videopaint bench_capture bench_dxq_page bench_appcapture bench_free_text bench_page_message_line)
# The benchmarks with goals (bench_proxy_lookup only prints figures).
with_goals=(LockFreeQueue_bench bench_hostapp bench_hostmedia bench_accept_backoff bench_logger BrokerExtract_bench UpdateDownload_bench
            bench_plugin_calls bench_videopaint bench_capture bench_dxq_page bench_appcapture bench_free_text bench_page_message_line)


status=0
# Runs every benchmark once into folder $1 and prints their goal and report lines; a failure
# leaves the file "failed" in the folder.
run_all() {
  local folder=$1
  mkdir -p "$folder"
  cut -d ' ' -f 1-3 /proc/loadavg >"$folder/loadavg"
  echo "load average at the start: $(cat "$folder/loadavg")"
  for bench in "${benchmarks[@]}"; do
    local program="$dir/bench/$bench"
    if [ ! -x "$program" ]; then
      echo "$bench: not built" >&2
      touch "$folder/failed"
      continue
    fi
    echo "running $bench (output in $folder/$bench.log)"
    if ! isolated "$program" >"$folder/$bench.log" 2>&1; then
      echo "$bench: failed, see $folder/$bench.log" >&2
      touch "$folder/failed"
    fi
  done
  echo
  for bench in "${with_goals[@]}"; do
    local log="$folder/$bench.log"
    if ! grep -q '^RATIO ' "$log" 2>/dev/null; then
      echo "no goal line from $bench" >&2
      touch "$folder/failed"
    fi
    grep -h -E '^(RATIO|REPORT) ' "$log" 2>/dev/null
  done
}

if [ "$runs" -le 1 ]; then
  run_all "$logs"
  [ -e "$logs/failed" ] && exit 1
  exit 0
fi

for i in $(seq 1 "$runs"); do
  echo "== run $i of $runs"
  mkdir -p "$logs/run-$i"
  run_all "$logs/run-$i" | tee "$logs/run-$i/lines"
  [ -e "$logs/run-$i/failed" ] && status=1
done

echo
python3 - "$logs" "$runs" <<'PY'
import statistics, sys
logs, runs = sys.argv[1], int(sys.argv[2])
order, goals, values = [], {}, {}
loads = []
for i in range(1, runs + 1):
    folder = f"{logs}/run-{i}"
    loads.append(open(f"{folder}/loadavg").read().split()[0])
    for line in open(f"{folder}/lines"):
        words = line.split()
        if not words or words[0] not in ("RATIO", "REPORT"):
            continue
        name, value = words[1], float(words[2])
        if name not in values:
            order.append(name)
            values[name] = [None] * runs
            goals[name] = " ".join(words[4:6]) if words[0] == "RATIO" else "reported"
        values[name][i - 1] = value

def text(v):
    return "-" if v is None else f"{v:.3g}" if abs(v) < 1000 else f"{v:.0f}"

head = "| goal line | goal | " + " | ".join(f"run {i}" for i in range(1, runs + 1)) + " | min | median | max |"
print(head)
print("|" + "---|" * (runs + 5))
swinging = []
for name in order:
    got = [v for v in values[name] if v is not None]
    low, mid, high = (min(got), statistics.median(got), max(got)) if got else (None, None, None)
    cells = [f"`{name}`", goals[name].replace(">=", "≥").replace("<=", "≤")] + [text(v) for v in values[name]]
    print("| " + " | ".join(cells + [text(low), text(mid), text(high)]) + " |")
    if got and low > 0 and (high - low) / low > 0.15:
        swinging.append(f"`{name}` ({(high - low) / low * 100:.0f} %)")
print()
print("Load average (1 min) at the start of each run: " + ", ".join(loads) + ".")
print("Figures whose runs differ by more than 15 %: " + (", ".join(swinging) if swinging else "none") + ".")
PY
exit $status
