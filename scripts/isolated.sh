# Sourced by the scripts that run tests or benchmarks. isolated CMD...: runs CMD in a private
# network namespace with its own loopback when allowed (root), so its fixed ports never meet
# anything else on the machine that listens on loopback; otherwise runs it as it is.
# The namespace also gets one address that is not loopback (192.0.2.1, a documentation network,
# on a veth pair that leads nowhere), so the tests that check what is reachable from outside
# loopback have an outside address to try; where veth is not allowed they skip that check.
isolated() {
  if unshare -n true 2>/dev/null; then
    unshare -n sh -c '
      ip link set lo up
      if ip link add tl-outside type veth peer name tl-peer 2>/dev/null; then
        ip addr add 192.0.2.1/24 dev tl-outside && ip link set tl-outside up && ip link set tl-peer up
      fi
      exec "$@"' sh "$@"
  else
    "$@"
  fi
}
