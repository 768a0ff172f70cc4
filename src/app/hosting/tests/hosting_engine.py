# An engine stand-in for the hosting actions: prints "port <n>" once it listens on loopback.
# Arguments: certificate, key, answers file. Each request is answered from the answers file,
# read afresh each time: {"<METHOD> <path>": [status, "<body>"]}; other requests get 404.
# Every request is noted as "<METHOD> <path> <body>" in "requests.log" beside the answers.
# While the answers hold "together": true, the three GETs a share link depends on are each held
# until the other two of the same round have come in too (at most 10 s); a request that waited
# in vain is noted as "apart <path>".
# While the answers hold "hold": "<METHOD> <path>", that request is answered only after the
# next "POST /control/release" (at most 60 s), which answers 200 "{}".
import http.server
import json
import os
import ssl
import sys
import threading

TOGETHER = ("/api/config", "/api/webrtc/invites", "/api/tallowfen/link")
arrived = {path: 0 for path in TOGETHER}
changed = threading.Condition()
released = threading.Condition()
releases = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self, line):
        folder = os.path.dirname(self.server.answers)
        with self.server.log_lock, open(os.path.join(folder, "requests.log"), "a") as f:
            f.write(line + "\n")

    def wait_for_round(self):
        with changed:
            arrived[self.path] += 1
            mine = arrived[self.path]
            changed.notify_all()
            together = changed.wait_for(
                lambda: all(count >= mine for count in arrived.values()), timeout=10)
        if not together:
            self.note("apart " + self.path)

    # `seen`: the releases counted before this request was noted.
    def wait_for_release(self, seen):
        with released:
            if not released.wait_for(lambda: releases > seen, timeout=60):
                self.note("unreleased " + self.path)

    def release(self):
        global releases
        with released:
            releases += 1
            released.notify_all()

    def handle_any(self):
        with released:
            seen = releases
        length = int(self.headers.get("Content-Length") or "0")
        body = self.rfile.read(length).decode(errors="replace") if length else ""
        self.note("%s %s %s" % (self.command, self.path, body))
        with open(self.server.answers) as f:
            answers = json.load(f) or {}
        if answers.get("together") and self.command == "GET" and self.path in TOGETHER:
            self.wait_for_round()
        route = self.command + " " + self.path
        if route == "POST /control/release":
            self.release()
            answers[route] = [200, "{}"]
        elif answers.get("hold") == route:
            self.wait_for_release(seen)
        status, reply = answers.get(route, [404, ""])
        data = reply.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = handle_any


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.answers = sys.argv[3]
    server.log_lock = threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
