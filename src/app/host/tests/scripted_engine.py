# An engine stand-in whose answers a test scripts: prints "port <n>" once it listens on
# loopback; every request is answered from the JSON file named by the third argument, read
# afresh each time: {"<path>": [status, "<body>"]}; other paths get 404. Status 101 on the
# lease path upgrades to a WebSocket that logs each heartbeat ("hb <seconds>") and the token
# ("token <text>") to the file beside the answers, "lease.log", and closes after the body's
# number of heartbeats; status 0 answers nothing at all. A POST is answered from the entry
# "POST <path>" and noted ("<path> <body>") in "posts.log" beside the answers.
import base64
import hashlib
import http.server
import json
import os
import ssl
import struct
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(self.server.answers) as f:
            answers = json.load(f) or {}
        status, body = answers.get(self.path, [404, ""])
        if status == 0:
            threading.Event().wait(60)
            return
        if status == 101:
            self.lease(int(body or "3"))
            return
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or "0")
        body = self.rfile.read(length).decode(errors="replace")
        with open(os.path.join(os.path.dirname(self.server.answers), "posts.log"), "a") as f:
            f.write("%s %s\n" % (self.path, body))
        with open(self.server.answers) as f:
            answers = json.load(f) or {}
        status, reply = answers.get("POST " + self.path, [404, ""])
        data = reply.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def note(self, line):
        with open(os.path.join(os.path.dirname(self.server.answers), "lease.log"), "a") as f:
            f.write(line + "\n")

    def read_frame(self):
        head = self.rfile.read(2)
        if len(head) < 2:
            return None, b""
        opcode, length = head[0] & 0x0F, head[1] & 0x7F
        if length == 126:
            length = struct.unpack(">H", self.rfile.read(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self.rfile.read(8))[0]
        mask = self.rfile.read(4) if head[1] & 0x80 else b"\0\0\0\0"
        data = bytes(b ^ mask[i % 4] for i, b in enumerate(self.rfile.read(length)))
        return opcode, data

    def lease(self, beats):
        self.note("token %s" % self.headers.get("X-Tallowfen-App-Token", ""))
        key = self.headers.get("Sec-WebSocket-Key", "") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Protocol", "tallowfen-app-lease")
        self.send_header("Sec-WebSocket-Accept",
                         base64.b64encode(hashlib.sha1(key.encode()).digest()).decode())
        self.end_headers()
        hello = b'{"type":"lease","heartbeat_ms":1000,"timeout_ms":3000}'
        self.wfile.write(bytes([0x81, len(hello)]) + hello)
        self.wfile.flush()
        while beats > 0:
            opcode, data = self.read_frame()
            if opcode is None or opcode == 8:
                return
            if opcode == 1:
                self.note("%s %.3f" % (data.decode(), time.monotonic()))
                beats -= 1
        self.wfile.write(bytes([0x88, 2, 0x03, 0xE8]))
        self.wfile.flush()
        self.read_frame()
        self.close_connection = True


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.answers = sys.argv[3]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
