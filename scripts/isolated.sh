# Sourced by the scripts that run tests or benchmarks. isolated CMD...: runs CMD in a private
# network namespace with its own loopback when allowed (root), so its fixed ports never meet
# anything else on the machine that listens on loopback; otherwise runs it as it is.
isolated() {
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}
