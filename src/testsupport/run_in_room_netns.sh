#!/bin/sh
# Runs a browser test (the app's room, the engine's viewer page) in a network namespace of its
# own: loopback, plus a veth pair (10.231.0.1/24 and 10.231.0.2/24) with the default route over
# it, since Chromium gathers no ICE candidates with loopback alone and separate browsers need
# raw-address candidates. The namespace has no name, reaches nothing outside, and ends with the
# test. The veth pair gets no IPv6: its link-local addresses would come a moment after the
# browsers start, and Chromium drops every request in flight when the addresses change
# (net::ERR_NETWORK_CHANGED).
if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
   unshare --net true 2>/dev/null; then
  exec unshare --net sh -c '
    ip link set lo up &&
    { echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6; } 2>/dev/null;
    ip link add tfroom0 type veth peer name tfroom1 &&
    ip addr add 10.231.0.1/24 dev tfroom0 &&
    ip addr add 10.231.0.2/24 dev tfroom1 &&
    ip link set tfroom0 up && ip link set tfroom1 up &&
    ip route add default dev tfroom0 &&
    exec "$@"' run_in_room_netns "$@"
fi
echo "run_in_room_netns: no network namespace here; running on the host's network" >&2
exec "$@"
