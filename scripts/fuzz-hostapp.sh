#!/usr/bin/env bash
# Builds the host's libFuzzer targets with clang and fuzzes each for its share of a bounded time
# (seconds in all, default 60): the frame reader and router, the page bridge over the stand-in
# SDK, and the media socket; and the broker's archive extraction beside them. A crash or a failed
# check fails the script.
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
each=$(( seconds / ${#targets[@]} ))
(( each > 0 )) || each=1

# The bridge places calls to whatever address the fuzzer makes up: it runs only in a network
# namespace of its own, where nothing reaches another machine.
isolated=0
if unshare -n true 2>/dev/null; then isolated=1; fi

for entry in "${targets[@]}"; do
  target="${entry%%:*}"
  corpus="${entry#*:}"
  if [ "$target" = bridge_fuzz ] && [ "$isolated" = 0 ]; then
    echo "$target: skipped (needs a network namespace: run as root)" >&2
    continue
  fi
  mkdir -p "$work/$target/seeds" "$work/$target/found" "$work/$target/xdg"
  cp "$corpus/"* "$work/$target/seeds/"
  echo "== $target ($each s)"
  # Logs and files stay away from the user's folders; no proxy or WPAD look-up leaves the machine.
  command=(env -u http_proxy -u https_proxy -u all_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY
    XDG_DATA_HOME="$work/$target/xdg" XDG_RUNTIME_DIR="$work/$target/xdg" TMPDIR="$work/$target/xdg"
    TL_PROXY_AUTODETECT=0
    "$dir/bin/$target" -max_total_time="$each" -max_len=4096 -timeout=10 -rss_limit_mb=2048
    -print_final_stats=1 "$work/$target/found" "$work/$target/seeds")
  output="$work/$target/output.txt"
  status=0
  if [ "$isolated" = 1 ]; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${command[@]}" >/dev/null 2>"$output" ||
      status=$?
  else
    "${command[@]}" >/dev/null 2>"$output" || status=$?
  fi
  if [ "$status" = 0 ]; then
    tail -n 15 "$output"
  else
    # A sanitizer's report is only useful whole (the stack that freed is far above its end):
    # everything but libFuzzer's progress lines, which start with "#<runs>".
    echo "== $target failed (exit status $status); its output without the progress lines:"
    grep -v '^#[0-9]' "$output" || true
    exit "$status"
  fi
done
