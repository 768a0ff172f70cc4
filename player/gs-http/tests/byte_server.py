#!/usr/bin/env python3
"""A test peer that answers each connection with exact bytes.

Usage: byte_server.py WORKDIR FAMILY [--tls CERT KEY] REPLY...
Listens on loopback (FAMILY 4 or 6) on a free port and writes the port to WORKDIR/port.
Connection i gets REPLY i:
  PATH        read the request (head and Content-Length body), then send the file's bytes
  early:PATH  send the file's bytes at once, then close without reading anything
  close       read the request, then close without a reply
Each request read is saved as WORKDIR/request-i; every accepted connection is counted in
WORKDIR/connections. Ends after the last reply, or after 60 seconds.
"""
import os
import socket
import ssl
import sys
import time


def read_request(conn):
    data = b""
    conn.settimeout(10)
    try:
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return data
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
            data += chunk
    except (socket.timeout, ssl.SSLError, OSError):
        pass
    return data


def main():
    workdir, family = sys.argv[1], sys.argv[2]
    args = sys.argv[3:]
    context = None
    if args[:1] == ["--tls"]:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[1], args[2])
        args = args[3:]
    replies = args

    if family == "6":
        server = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        server.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        server.bind(("::1", 0))
    else:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
    server.listen(8)
    server.settimeout(60)
    with open(os.path.join(workdir, "port.tmp"), "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(os.path.join(workdir, "port.tmp"), os.path.join(workdir, "port"))

    deadline = time.monotonic() + 60
    for i, reply in enumerate(replies):
        server.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            conn, _ = server.accept()
        except socket.timeout:
            break
        with open(os.path.join(workdir, "connections"), "a") as f:
            f.write("%d\n" % i)
        # Every byte goes out at once: a close with the request unread resets the connection
        # and drops whatever the kernel still held back.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            if context is not None:
                conn.settimeout(10)
                conn = context.wrap_socket(conn, server_side=True)
            if reply == "close":
                read_request(conn)
                conn.close()
                continue
            early = reply.startswith("early:")
            path = reply[len("early:"):] if early else reply
            with open(path, "rb") as f:
                data = f.read()
            request = b""
            if not early:
                request = read_request(conn)
            with open(os.path.join(workdir, "request-%d" % i), "wb") as f:
                f.write(request)
            conn.sendall(data)
            conn.close()
        except (ssl.SSLError, OSError) as e:
            print("connection %d: %s" % (i, e), flush=True)
            conn.close()


if __name__ == "__main__":
    main()
