#!/usr/bin/env bash
# Builds the host's libFuzzer targets with clang and fuzzes them all at once, each for the bounded
# time (seconds, default 60): the frame reader and router, the page bridge over the stand-in SDK,
# and the media socket; and the broker's archive extraction beside them. At once, because faults
# of threads and of the process's end show under load, and the wall time stays the one given. A
# crash or a failed check of any of them fails the script, with that fuzzer's report whole.
#   scripts/fuzz-hostapp.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
# target:its seed corpus
targets=(hostapp_fuzz:hostapp/fuzz/corpus/router bridge_fuzz:hostapp/fuzz/corpus/bridge
  mediasocket_fuzz:hostapp/fuzz/corpus/mediasocket archive_fuzz:TellurionBrokerProcess/fuzz/corpus)
dir=build-fuzz-hostapp
cmake -S hostapp/fuzz -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]%%:*}"
work=$(mktemp -d /tmp/fuzz-hostapp-XXXXXX)
trap 'rm -rf "$work"' EXIT
(( seconds > 0 )) || seconds=1

# The bridge places calls to whatever address the fuzzer makes up: it runs only in a network
# namespace of its own, where nothing reaches another machine.
isolated=0
if unshare -n true 2>/dev/null; then isolated=1; fi

# Runs one target; its output goes to $work/<target>/output.txt, its exit status is the fuzzer's.
fuzz_one() {
  local target="$1" corpus="$2"
  mkdir -p "$work/$target/seeds" "$work/$target/found" "$work/$target/xdg"
  cp "$corpus/"* "$work/$target/seeds/"
  # Logs and files stay away from the user's folders; no proxy or WPAD look-up leaves the machine.
  local command=(env -u http_proxy -u https_proxy -u all_proxy -u HTTP_PROXY -u HTTPS_PROXY
    -u ALL_PROXY XDG_DATA_HOME="$work/$target/xdg" XDG_RUNTIME_DIR="$work/$target/xdg"
    TMPDIR="$work/$target/xdg" TL_PROXY_AUTODETECT=0
    "$dir/bin/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048
    -print_final_stats=1 "$work/$target/found" "$work/$target/seeds")
  local output="$work/$target/output.txt"
  if [ "$isolated" = 1 ]; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${command[@]}" >/dev/null 2>"$output"
  else
    "${command[@]}" >/dev/null 2>"$output"
  fi
}

names=()
pids=()
for entry in "${targets[@]}"; do
  target="${entry%%:*}"
  corpus="${entry#*:}"
  if [ "$target" = bridge_fuzz ] && [ "$isolated" = 0 ]; then
    echo "$target: skipped (needs a network namespace: run as root)" >&2
    continue
  fi
  echo "== $target ($seconds s)"
  fuzz_one "$target" "$corpus" &
  names+=("$target")
  pids+=("$!")
done

failed=0
for i in "${!names[@]}"; do
  target="${names[$i]}"
  output="$work/$target/output.txt"
  status=0
  wait "${pids[$i]}" || status=$?
  if [ "$status" = 0 ]; then
    echo "== $target passed"
    tail -n 15 "$output"
  else
    # A sanitizer's report is only useful whole (the stack that freed is far above its end):
    # everything but libFuzzer's progress lines, which start with "#<runs>".
    echo "== $target failed (exit status $status); its output without the progress lines:"
    grep -v '^#[0-9]' "$output" || true
    failed="$status"
  fi
done
exit "$failed"
