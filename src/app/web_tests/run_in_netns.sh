#!/bin/sh
# Runs one page test in a loopback-only network namespace of its own, so the browser it
# starts can reach nothing but this machine's loopback. Without the rights to make one (not
# root, no iproute2), it runs as it is: the browser still resolves no host name and the test
# pages only ever load 127.0.0.1.
ns="tfweb$$"
if [ "$(id -u)" = 0 ] && command -v ip >/dev/null 2>&1 && ip netns add "$ns" 2>/dev/null; then
  trap 'ip netns del "$ns" 2>/dev/null' EXIT
  trap 'exit 143' INT TERM
  ip netns exec "$ns" ip link set lo up
  ip netns exec "$ns" "$@"
  exit $?
fi
echo "run_in_netns: no network namespace here; running on the host's loopback" >&2
exec "$@"
