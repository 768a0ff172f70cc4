#!/usr/bin/env python3
"""A scripted RTSP host for the handshake tests: one request per TCP connection, a reply by
method, the connection closed after each reply, as the engine does. Optionally in the AES-GCM
envelope. Writes its port to <dir>/port and each request it read to <dir>/request-<n>.

usage: rtsp_server.py <dir> [--key HEX] [--listen-after SECONDS] [--describe FILE]
       [--control-port PORT] [--rule METHOD[@TARGET]=ACTION]...
ACTION: a status number (reply with it; "404-nocseq" without a CSeq header), "huge" (a reply
above 1 MiB), "silent" (read the request, never answer), "badlength" (an envelope whose length
field is one too large), "close" (close without a reply).
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("dir")
parser.add_argument("--key")
parser.add_argument("--listen-after", type=float, default=0.0)
parser.add_argument("--describe")
parser.add_argument("--rule", action="append", default=[])
parser.add_argument("--session", default="DEADBEEFCAFE;timeout = 90")
parser.add_argument("--connect-data", default="305419896")
parser.add_argument("--control-port", type=int, default=48000 + 10)
args = parser.parse_args()

aead = None
if args.key:
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    aead = AESGCM(bytes.fromhex(args.key))

describe_body = b""
if args.describe:
    with open(args.describe, "rb") as f:
        describe_body = f.read()

rules = {}
for rule in args.rule:
    left, action = rule.split("=", 1)
    method, _, target = left.partition("@")
    rules.setdefault(method, []).append((target, action))

PING_AUDIO = b"AUDIOPINGPAYLOAD"
PING_VIDEO = b"VIDEOPINGPAYLOAD"
PORTS = {"audio": 48000 + 11, "video": 48000 + 9, "control": args.control_port}

counter = {"n": 0, "reply_seq": 0}
lock = threading.Lock()


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_plain(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            raise EOFError
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(4096)
        if not chunk:
            raise EOFError
        rest += chunk
    return head + b"\r\n\r\n" + rest


def read_sealed(conn):
    header = recv_exact(conn, 24)
    word, seq = struct.unpack(">II", header[:8])
    if not word & 0x80000000:
        raise ValueError("unsealed request")
    length = word & 0x7FFFFFFF
    cipher = recv_exact(conn, length)
    nonce = struct.pack("<I", seq) + b"\0" * 6 + b"CR"
    return aead.decrypt(nonce, cipher + header[8:24], None), seq


def seal(text, bad_length=False):
    with lock:
        counter["reply_seq"] += 1
        seq = counter["reply_seq"]
    nonce = struct.pack("<I", seq) + b"\0" * 6 + b"HR"
    sealed = aead.encrypt(nonce, text, None)
    cipher, tag = sealed[:-16], sealed[-16:]
    length = len(text) + (1 if bad_length else 0)
    return struct.pack(">II", length | 0x80000000, seq) + tag + cipher


def reply(status, reason, cseq, headers=(), body=b"", with_cseq=True):
    lines = ["RTSP/1.0 %d %s" % (status, reason)]
    if with_cseq and cseq is not None:
        lines.append("CSeq: %s" % cseq)
    for name, value in headers:
        lines.append("%s: %s" % (name, value))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def answer(text):
    head = text.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    lines = head.split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    cseq = None
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "cseq":
            cseq = value.strip()
    for rule_target, action in rules.get(method, []):
        if rule_target in target:
            if action == "huge":
                return reply(200, "OK", cseq, body=b"x" * (1024 * 1024 + 10)), None
            if action in ("silent", "badlength", "close"):
                return reply(200, "OK", cseq), action
            if action.endswith("-nocseq"):
                return reply(int(action.split("-")[0]), "Not Found", cseq, with_cseq=False), None
            return reply(int(action), "Custom", cseq), None
    if method == "DESCRIBE":
        return reply(200, "OK", cseq, [("Content-Length", str(len(describe_body)))],
                     describe_body), None
    if method == "SETUP":
        kind = next((k for k in PORTS if k in target), None)
        if kind is None:
            return reply(404, "NOT FOUND", cseq), None
        headers = [("Session", args.session), ("Transport", "server_port=%d" % PORTS[kind])]
        if kind == "control":
            headers.append(("X-BL-Connect-Data", args.connect_data))
        else:
            headers.append(("X-BL-Ping-Payload",
                            (PING_AUDIO if kind == "audio" else PING_VIDEO).decode()))
        return reply(200, "OK", cseq, headers), None
    return reply(200, "OK", cseq), None


def serve(conn, n):
    try:
        with conn:
            if aead:
                text, seq = read_sealed(conn)
            else:
                text, seq = read_plain(conn), 0
            with open(os.path.join(args.dir, "request-%d" % n), "wb") as f:
                f.write(text)
            with open(os.path.join(args.dir, "sequence-%d" % n), "w") as f:
                f.write(str(seq))
            data, action = answer(text)
            if action == "silent":
                time.sleep(30)
                return
            if action == "close":
                return
            if aead:
                data = seal(data, action == "badlength")
            conn.sendall(data)
    except (EOFError, ConnectionError, ValueError) as e:
        print("connection %d: %r" % (n, e), file=sys.stderr, flush=True)


server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
with open(os.path.join(args.dir, "port.tmp"), "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(os.path.join(args.dir, "port.tmp"), os.path.join(args.dir, "port"))
# Bound but not listening: connects are refused until then.
time.sleep(args.listen_after)
server.listen(16)
while True:
    conn, _ = server.accept()
    with lock:
        n = counter["n"]
        counter["n"] += 1
    threading.Thread(target=serve, args=(conn, n), daemon=True).start()
