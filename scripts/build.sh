#!/usr/bin/env bash
# Configures and builds one flavour into build/ (default), build-asan/ or build-tsan/.
#   scripts/build.sh [default|asan|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-default}"
case "$flavour" in
  default) dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=Debug -DTL_SANITIZE=address,undefined -DTL_BUILD_BENCH=OFF) ;;
  tsan)    dir=build-tsan; extra=(-DCMAKE_BUILD_TYPE=Debug -DTL_SANITIZE=thread -DTL_BUILD_BENCH=OFF) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
# The code builds without a warning (-Wall -Wextra -Wshadow) in every flavour; keep it so.
cmake -S . -B "$dir" -G Ninja "${extra[@]}" -DTL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$dir" -j "$(nproc)"
echo "$dir"
