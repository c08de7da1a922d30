#!/usr/bin/env bash
# Builds and runs the whole test suite.
#   scripts/run-tests.sh           the default build, every test
#   scripts/run-tests.sh asan      AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   scripts/run-tests.sh tsan      ThreadSanitizer, the tests labelled "threaded"
#   scripts/run-tests.sh stress [N] [regex]  the default build, the tests labelled "peer" or
#                                  "threaded" (those whose names match the regex, when given),
#                                  each run up to N times (default 10) in parallel while one busy
#                                  loop per CPU competes with them; lists every test that failed.
#                                  TL_STRESS_BUILD=tsan runs the ThreadSanitizer build instead;
#                                  TL_STRESS_LOAD=L runs L busy loops instead of one per CPU
# Every flavour runs in a network namespace of its own when allowed (root), and every case has its
# own timeout (TL_TEST_TIMEOUT_SECONDS), in a plain `ctest` run too.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/isolated.sh
flavour="${1:-default}"
# Refuses a build whose test list has a case without a timeout of its own: a case registered
# outside tl_add_test must set TL_TEST_TIMEOUT_SECONDS itself, or a hang waits for CI's limit.
check_timeouts() {
  ctest --test-dir "$1" --show-only=json-v1 | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
bare = [t["name"] for t in tests if not any(p["name"] == "TIMEOUT" for p in t.get("properties", []))]
if bare:
    sys.exit("cases without a timeout: " + ", ".join(bare))'
}
if [ "$flavour" = stress ]; then
  runs="${2:-10}"
  case "$runs" in ''|*[!0-9]*|0) echo "stress: N must be a positive number" >&2; exit 2 ;; esac
  build="${TL_STRESS_BUILD:-default}"
  case "$build" in default|tsan) ;; *) echo "stress: TL_STRESS_BUILD must be default or tsan" >&2; exit 2 ;; esac
  load="${TL_STRESS_LOAD:-$(nproc)}"
  case "$load" in ''|*[!0-9]*) echo "stress: TL_STRESS_LOAD must be a number" >&2; exit 2 ;; esac
  dir=$(scripts/build.sh "$build" | tail -n 1)
  check_timeouts "$dir"
  if [ "$build" = tsan ]; then export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"; fi
  # Races between a thread and its starter show when the starter is not scheduled at once: keep
  # every CPU busy at the tests' own priority for as long as they run.
  burners=()
  stop_burners() { for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done; }
  trap stop_burners EXIT
  for _ in $(seq "$load"); do
    ( while :; do :; done ) &
    burners+=("$!")
  done
  # A test that fails once is not repeated further; ctest lists it among the failed ones.
  failed="$dir/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed"
  status=0
  only=()
  if [ -n "${3:-}" ]; then only=(-R "$3"); fi
  isolated ctest --test-dir "$dir" -L 'peer|threaded' "${only[@]}" -j "$(nproc)" \
        --repeat "until-fail:$runs" --output-on-failure || status=$?
  stop_burners
  trap - EXIT
  if [ "$status" -ne 0 ] && [ -s "$failed" ]; then
    echo "stress: failed at least once in $runs runs:"
    sed 's/^[0-9]*:/  /' "$failed"
    exit 1
  fi
  if [ "$status" -ne 0 ]; then echo "stress: ctest failed (status $status)"; exit "$status"; fi
  echo "stress: no failure in $runs runs"
  exit 0
fi
dir=$(scripts/build.sh "$flavour" | tail -n 1)
check_timeouts "$dir"
labels=()
case "$flavour" in
  asan) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  tsan) export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"; labels=(-L threaded) ;;
esac
# In a network namespace of its own, so that nothing else on the machine that listens on the
# tests' fixed ports (an installed host in a call, another checkout's tests) meets them.
isolated ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "${labels[@]}"
