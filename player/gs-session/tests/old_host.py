#!/usr/bin/env python3
"""A host below major 5 for the control and input tests: TCP control on 127.0.0.2:47995
(each message: u16 type, u16 length, payload, all little-endian; the start and key-frame
messages of generation 4 are answered with a 2-byte reply) and TCP input on 127.0.0.2:35043
(recorded as it arrives). Writes <dir>/ready once listening, <dir>/control.log (one line per
message: type and payload in hexadecimal) and <dir>/input.bin.

usage: old_host.py <dir>
"""
import os
import socket
import struct
import sys
import threading

out = sys.argv[1]
ANSWERED = {0x0606, 0x0609, 0x0604}
lock = threading.Lock()


def listener(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.2", port))
    s.listen(4)
    return s


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def control(conn):
    try:
        while True:
            kind, length = struct.unpack("<HH", recv_exact(conn, 4))
            payload = recv_exact(conn, length)
            with lock, open(os.path.join(out, "control.log"), "a") as f:
                f.write("%04x %s\n" % (kind, payload.hex()))
            if kind in ANSWERED:
                conn.sendall(struct.pack("<HH", kind, 2) + b"\x00\x00")
    except (EOFError, ConnectionError):
        pass


def input_(conn):
    with open(os.path.join(out, "input.bin"), "ab") as f:
        while True:
            data = conn.recv(4096)
            if not data:
                return
            f.write(data)
            f.flush()


def serve(sock, handler):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


c = listener(47995)
i = listener(35043)
threading.Thread(target=serve, args=(i, input_), daemon=True).start()
open(os.path.join(out, "ready"), "w").close()
serve(c, control)
