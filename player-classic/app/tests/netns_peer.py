#!/usr/bin/python3
"""The far side of the player's network tests, run inside a test's own network namespace.

  netns_peer.py listen TCPPORTS UDPPORTS [echo]
      Accepts TCP connections on the comma-separated TCPPORTS (any address), logs each as
      "TCP <port>" and holds them; logs every UDP datagram that reaches UDPPORTS (IPv4 and
      IPv6) as "UDP <destination address> <port> <length> <payload in hex>", and with "echo"
      sends it back to its sender. Writes "READY" first.
  netns_peer.py tunbridge NSA TUNA NSB TUNB
      Makes tun interface TUNA in namespace NSA and TUNB in NSB and carries packets between
      them: a point-to-point link between the namespaces. Writes "READY" when both exist.
Every line is flushed at once; SIGTERM ends it.
"""
import ctypes
import fcntl
import os
import select
import socket
import struct
import sys

# Linux's value; older Pythons do not name it.
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def listen(tcp_ports, udp_ports, echo=False):
    sockets = []
    for port in tcp_ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", port))
        s.listen(8)
        sockets.append(("tcp", s))
    for port in udp_ports:
        v4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        v4.setsockopt(socket.SOL_IP, IP_PKTINFO, 1)
        v4.bind(("0.0.0.0", port))
        sockets.append(("udp4", v4))
        v6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_RECVPKTINFO, 1)
        v6.bind(("::", port))
        sockets.append(("udp6", v6))
    kinds = {s: kind for kind, s in sockets}
    held = []
    emit("READY")
    while True:
        ready, _, _ = select.select(list(kinds), [], [])
        for s in ready:
            kind = kinds[s]
            if kind == "tcp":
                conn, _ = s.accept()
                held.append(conn)
                emit("TCP %d" % s.getsockname()[1])
                continue
            data, ancillary, _, sender = s.recvmsg(4096, 256)
            destination = "?"
            for level, ctype, cdata in ancillary:
                if kind == "udp4" and level == socket.SOL_IP and ctype == IP_PKTINFO:
                    destination = socket.inet_ntop(socket.AF_INET, cdata[8:12])
                elif kind == "udp6" and level == socket.IPPROTO_IPV6 and ctype == socket.IPV6_PKTINFO:
                    destination = socket.inet_ntop(socket.AF_INET6, cdata[0:16])
            emit("UDP %s %d %d %s" % (destination, s.getsockname()[1], len(data), data.hex()))
            if echo:
                s.sendto(data, sender)


def tunbridge(ns_a, tun_a, ns_b, tun_b):
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newnet = 0x40000000

    def enter(namespace):
        fd = os.open("/run/netns/" + namespace, os.O_RDONLY)
        if libc.setns(fd, clone_newnet) != 0:
            raise OSError(ctypes.get_errno(), "setns " + namespace)
        os.close(fd)

    def make_tun(name):
        fd = os.open("/dev/net/tun", os.O_RDWR)
        tunsetiff = 0x400454CA
        iff_tun, iff_no_pi = 0x0001, 0x1000
        fcntl.ioctl(fd, tunsetiff, struct.pack("16sH", name.encode(), iff_tun | iff_no_pi))
        return fd

    enter(ns_a)
    a = make_tun(tun_a)
    enter(ns_b)
    b = make_tun(tun_b)
    emit("READY")
    other = {a: b, b: a}
    while True:
        ready, _, _ = select.select([a, b], [], [])
        for fd in ready:
            packet = os.read(fd, 65536)
            try:
                os.write(other[fd], packet)
            except OSError:
                pass  # the other side is not up yet


def ports(text):
    return [int(p) for p in text.split(",") if p]


if __name__ == "__main__":
    if sys.argv[1] == "listen":
        listen(ports(sys.argv[2]), ports(sys.argv[3]), len(sys.argv) > 4 and sys.argv[4] == "echo")
    elif sys.argv[1] == "tunbridge":
        tunbridge(*sys.argv[2:6])
