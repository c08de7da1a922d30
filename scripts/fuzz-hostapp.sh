#!/usr/bin/env bash
# Builds the host's libFuzzer target with clang and fuzzes the frame reader and the message
# router for a bounded time (seconds, default 60). A crash or a failed check fails the script.
#   scripts/fuzz-hostapp.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
dir=build-fuzz-hostapp
cmake -S hostapp/fuzz -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j "$(nproc)"
work=$(mktemp -d /tmp/fuzz-hostapp-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/corpus" "$work/xdg"
cp hostapp/fuzz/corpus/* "$work/seeds/"
# The router logs every message; keep those logs away from the user's folders.
XDG_DATA_HOME="$work/xdg" XDG_RUNTIME_DIR="$work/xdg" \
  "$dir/hostapp_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$work/corpus" "$work/seeds" 2>&1 >/dev/null | tail -n 25
