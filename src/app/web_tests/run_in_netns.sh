#!/bin/sh
# Runs one page test in a network namespace of its own with only loopback up, so the browser
# it starts can reach nothing but itself. The namespace has no name and ends with the test,
# even when the test is killed. Without the rights to make one, it runs as it is: the browser
# still resolves no host name and the test pages only ever load 127.0.0.1.
if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
   unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' run_in_netns "$@"
fi
echo "run_in_netns: no network namespace here; running on the host's loopback" >&2
exec "$@"
