#!/usr/bin/env bash
# Builds and runs the whole test suite.
#   scripts/run-tests.sh           the default build, every test
#   scripts/run-tests.sh asan      AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   scripts/run-tests.sh tsan      ThreadSanitizer, the tests labelled "threaded"
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-default}"
dir=$(scripts/build.sh "$flavour" | tail -n 1)
labels=()
case "$flavour" in
  asan) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  tsan) export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"; labels=(-L threaded) ;;
esac
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300 "${labels[@]}"
