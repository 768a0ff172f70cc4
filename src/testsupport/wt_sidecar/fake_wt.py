#!/usr/bin/env python3
"""The suite's tallowfen-wt: the engine's side of the contract and nothing of WebTransport.

It is installed as <folder>/tallowfen-wt and reads what to do from <folder>/tallowfen-wt.json,
which the test writes:

  {"runs": [<run>, ...]}   run n (from 0) of this folder takes runs[n], later ones the last

Each run records itself as one JSON line in <folder>/tallowfen-wt.records:
  {"run": n, "pid": ..., "argv": [...], "stdin": "<first line>", "line_feed": true|false}
then, as its <run> object asks:
  "stderr": [text, ...]    written to standard error
  "stdout": [text, ...]    written to standard output, one line each
  "ready": {"cert_sha256": ..., "not_after": ...}
                           then the ready line for the --port it was given
  "ready_when": path       hold the ready line back until that file exists
  "exit": n                exit with n at once (after the lines above)
  "exit_when": path        exit with "exit" (default 1) once that file exists
  "signal": n              end by signal n (after the lines above)
  "ignore_eof": true       keep running when standard input ends (until killed)
  "connect_back": {...}    after the ready line, the back-connection of one browser viewer:
      "protocols_when": path   once that file exists, its text (trimmed) is the
                               Sec-WebSocket-Protocol list of the handshake
      "client": address        the browser's address (X-Tallowfen-WT-Client)
      "secret": text           sent in place of the one from standard input
      "keyframe_requests": n   after the first key video frame, n feedback messages asking for a
      "request_every_ms": ms   key frame, this far apart
      "read_for_ms": ms        how long to record after the 101 (default 5000), then a close
    It connects over TLS to 127.0.0.1 at --engine-port, checks that the engine's certificate has
    the --engine-cert-sha256 fingerprint, and records (each with "run" and "t", the seconds
    since the 101 answer):
      {"back": {"status": code, "protocol": text, "cert_matches": bool}}
      {"media": {"type": n, "key": bool, "us": capture time,
                 "codec": text for a video configuration}}
      {"feedback": {"keyframe": true}}
      {"closed": {"code": n, "reason": text}}   a close frame from the engine
      {"back_ended": reason}                    the end of the back-connection
Without "exit", "exit_when" or "signal" it waits for the end of standard input (--watch-stdin)
and exits with 0, writing {"run": n, "eof": true} to the records first.

A command line or first line the contract does not allow is refused with status 2, after a
record with "refused" and the reason, as a sidecar refuses its configuration.
"""

import base64
import hashlib
import json
import os
import re
import signal
import socket
import ssl
import struct
import sys
import threading
import time


def folder_files():
    program = os.path.abspath(sys.argv[0])
    return program + ".json", program + ".records"


def append_record(path, record):
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")
        f.flush()


RECORD_LOCK = threading.Lock()


def locked_record(path, record):
    with RECORD_LOCK:
        append_record(path, record)


def client_frame(opcode, payload):
    """One final frame, masked as a client must send it."""
    mask = os.urandom(4)
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([0x80 | len(payload)])
    elif len(payload) < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class frame_reader:
    """Server frames (unmasked) from a socket, with a deadline per read."""

    def __init__(self, sock, initial=b""):
        self.sock = sock
        self.buffer = initial

    def _fill(self, count, deadline):
        while len(self.buffer) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk

    def next(self, deadline):
        """The next whole frame; a frame not whole by the deadline stays in the buffer."""
        self._fill(2, deadline)
        second = self.buffer[1]
        length = second & 0x7F
        header = 2
        if length == 126:
            self._fill(4, deadline)
            length = struct.unpack(">H", self.buffer[2:4])[0]
            header = 4
        elif length == 127:
            self._fill(10, deadline)
            length = struct.unpack(">Q", self.buffer[2:10])[0]
            header = 10
        if second & 0x80:
            header += 4  # a server never masks; read past it all the same
        self._fill(header + length, deadline)
        opcode = self.buffer[0] & 0x0F
        payload = self.buffer[header:header + length]
        self.buffer = self.buffer[header + length:]
        return opcode, payload


def media_record(payload):
    """What the test looks at in one media message: its type, key flag, capture time in
    microseconds and codec."""
    if len(payload) < 10:
        return {"type": -1, "key": False}
    kind, flags = payload[0], payload[1]
    record = {"type": kind, "key": bool(flags & 0x01),
              "us": struct.unpack(">Q", payload[2:10])[0]}
    body = payload[10 + (4 if flags & 0x02 else 0):]
    if kind == 0 and len(body) >= 2:
        length = struct.unpack(">H", body[:2])[0]
        record["codec"] = body[2:2 + length].decode("utf-8", "replace")
    return record


def keyframe_feedback(counter):
    """A feedback message asking for a key frame, with a round trip of 20 ms."""
    return bytes([0x20, 0x01]) + struct.pack("<H", 20) + struct.pack("<I", counter)


def connect_back(records, n, options, engine_port, cert_sha256, secret):
    """The back-connection of one viewer, as the sidecar opens it for a browser."""
    def record(entry, started=None):
        entry["run"] = n
        if started is not None:
            entry["t"] = round(time.monotonic() - started, 4)
        locked_record(records, entry)

    while not os.path.exists(options["protocols_when"]):
        time.sleep(0.02)
    with open(options["protocols_when"], encoding="utf-8") as f:
        protocols = f.read().strip()
    try:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        raw = socket.create_connection(("127.0.0.1", engine_port), timeout=10)
        sock = context.wrap_socket(raw)
        cert = sock.getpeercert(binary_form=True) or b""
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Protocol: %s\r\n"
                   "X-Tallowfen-Sidecar: %s\r\nX-Tallowfen-WT-Client: %s\r\n\r\n"
                   % (engine_port, key, protocols, options.get("secret", secret),
                      options.get("client", "")))
        sock.sendall(request.encode())
        head = b""
        deadline = time.monotonic() + 10
        while b"\r\n\r\n" not in head:
            sock.settimeout(max(deadline - time.monotonic(), 0.01))
            chunk = sock.recv(65536)
            if not chunk:
                break
            head += chunk
    except (OSError, ValueError) as e:
        record({"back_ended": "connect: " + str(e)})
        return
    started = time.monotonic()
    text, _, rest = head.partition(b"\r\n\r\n")
    lines = text.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if len(lines[0].split()) > 1 else 0
    protocol = ""
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "sec-websocket-protocol":
            protocol = value.strip()
    record({"back": {"status": status, "protocol": protocol,
                     "cert_matches": hashlib.sha256(cert).hexdigest() == cert_sha256}}, started)
    if status != 101:
        record({"back_ended": "answer"}, started)
        return

    reader = frame_reader(sock, rest)
    end = started + options.get("read_for_ms", 5000) / 1000.0
    requests = options.get("keyframe_requests", 0)
    every = options.get("request_every_ms", 100) / 1000.0
    next_request = None
    sent = 0
    reason = "done"
    while True:
        now = time.monotonic()
        if now >= end:
            break
        if next_request is not None and sent < requests and now >= next_request:
            sent += 1
            sock.sendall(client_frame(2, keyframe_feedback(sent)))
            record({"feedback": {"keyframe": True}}, started)
            next_request += every
        wake = end if next_request is None or sent >= requests else min(end, next_request)
        try:
            opcode, payload = reader.next(wake)
        except TimeoutError:
            continue
        except (EOFError, OSError) as e:
            reason = "connection: " + (str(e) or "ended")
            break
        if opcode == 8:
            code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 0
            record({"closed": {"code": code,
                               "reason": payload[2:].decode("utf-8", "replace")}}, started)
            reason = "closed"
            break
        if opcode == 9:
            sock.sendall(client_frame(10, payload))
            continue
        if opcode == 2:
            media = media_record(payload)
            record({"media": media}, started)
            if next_request is None and media["type"] == 1 and media["key"]:
                next_request = time.monotonic()
    if reason == "done":
        try:
            sock.sendall(client_frame(8, struct.pack(">H", 1000)))
        except OSError:
            pass
    try:
        sock.close()
    except OSError:
        pass
    record({"back_ended": reason})


def run_index(records):
    try:
        with open(records, encoding="utf-8") as f:
            return sum(1 for line in f if '"argv"' in line)
    except FileNotFoundError:
        return 0


def check_argv(argv):
    """The options of the contract, in its order; the port, or a reason to refuse."""
    if len(argv) not in (8, 10) or argv[0] != "run" or argv[1] != "--port" \
            or argv[3] != "--engine-port" or argv[5] != "--engine-cert-sha256" \
            or argv[7] != "--watch-stdin":
        return None, "command line"
    if len(argv) == 10 and (argv[8] != "--bind" or not argv[9]):
        return None, "--bind"
    for value in (argv[2], argv[4]):
        if not value.isdigit() or not 1 <= int(value) <= 65535:
            return None, "port"
    if not re.fullmatch(r"[0-9a-f]{64}", argv[6]):
        return None, "--engine-cert-sha256"
    return int(argv[2]), None


def check_secret(line):
    try:
        doc = json.loads(line)
    except ValueError:
        return "configuration line"
    if not isinstance(doc, dict) or list(doc) != ["secret"] \
            or not isinstance(doc["secret"], str) \
            or not re.fullmatch(r"[0-9a-f]{64}", doc["secret"]):
        return "secret"
    return None


def main():
    script_path, records = folder_files()
    with open(script_path, encoding="utf-8") as f:
        runs = json.load(f)["runs"]
    n = run_index(records)
    run = runs[min(n, len(runs) - 1)]
    argv = sys.argv[1:]

    raw = sys.stdin.buffer.readline()
    first = raw.decode("utf-8", "replace")
    record = {"run": n, "pid": os.getpid(), "argv": argv,
              "stdin": first.rstrip("\n"), "line_feed": first.endswith("\n")}
    port, reason = check_argv(argv)
    if reason is None:
        reason = check_secret(first)
    if reason is not None:
        record["refused"] = reason
    append_record(records, record)
    if reason is not None:
        print("tallowfen-wt: refused: " + reason, file=sys.stderr, flush=True)
        sys.exit(2)

    for text in run.get("stderr", []):
        print(text, file=sys.stderr, flush=True)
    for text in run.get("stdout", []):
        print(text, flush=True)
    if "ready" in run:
        while "ready_when" in run and not os.path.exists(run["ready_when"]):
            time.sleep(0.02)
        ready = {"type": "ready", "port": port}
        ready.update(run["ready"])
        print(json.dumps(ready), flush=True)
        if "connect_back" in run:
            secret = json.loads(first)["secret"]
            threading.Thread(target=connect_back, daemon=True,
                             args=(records, n, run["connect_back"], int(argv[4]), argv[6],
                                   secret)).start()

    if "signal" in run:
        if run["signal"] not in (signal.SIGKILL, signal.SIGSTOP):
            signal.signal(run["signal"], signal.SIG_DFL)
        os.kill(os.getpid(), run["signal"])
        time.sleep(60)
    if "exit_when" in run:
        while not os.path.exists(run["exit_when"]):
            time.sleep(0.02)
        sys.exit(run.get("exit", 1))
    if "exit" in run:
        sys.exit(run["exit"])

    while sys.stdin.buffer.read(4096):
        pass
    locked_record(records, {"run": n, "eof": True})
    if run.get("ignore_eof"):
        while True:
            time.sleep(60)
    sys.exit(0)


if __name__ == "__main__":
    main()
