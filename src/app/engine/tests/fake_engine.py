# A stand-in for the engine's administration API, for the engine link's request tests: prints
# "port <n>" once it listens on loopback. Arguments: certificate, key, token file.
#   /ok            200 {"answer": 42}
#   /refused       200 {"status": false, "error": "not allowed"}
#   /refused_bare  200 {"status": false}
#   /text          200, a body that is not JSON
#   /broken        500 {"error": 5}
#   /missing       404, no body
#   /token         401 unless the token header matches the token file, else 200 {"token": ...}
#   /drop          closes the connection without an answer
#   /hits          how often each path was asked for, as JSON
#   /headers       200, the request's headers and body as JSON
#   /slow          200 {"slow": true} after 1.5 seconds
# Under /api/fake/ the same routes answer (for callers that reach only /api/), and:
#   POST /api/tallowfen/hosting   200 {"status": true}
#   POST /api/restart             closes the connection without an answer
#   GET /api/tallowfen/clips      200 {"clips": [], "dir": <the file "clips_dir" beside the
#                                 token file, "" without one>}
#   POST /api/tallowfen/coach/draw   200, a coach status whose `drawing` is the body's `on`
#   POST /api/tallowfen/coach/clear  500 {"error": "The marks overlay is not running"}
import http.server
import json
import os
import ssl
import sys
import threading
import time

hits = {}
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path.startswith("/api/fake/"):
            path = path[len("/api/fake"):].split("?", 1)[0]
        with lock:
            if path != "/hits":
                key = self.command + " " + path
                hits[key] = hits.get(key, 0) + 1
        if path == "/ok":
            self.answer(200, b'{"answer": 42}')
        elif path == "/refused":
            self.answer(200, b'{"status": false, "error": "not allowed"}')
        elif path == "/refused_bare":
            self.answer(200, b'{"status": false}')
        elif path == "/text":
            self.answer(200, b"plain words")
        elif path == "/broken":
            self.answer(500, b'{"error": 5}')
        elif path == "/token":
            with open(self.server.token_file) as f:
                token = f.read().strip()
            given = self.headers.get("X-Tallowfen-App-Token", "")
            if given != token:
                self.answer(401, b'{"status": false, "error": "Unauthorized"}')
            else:
                self.answer(200, json.dumps({"token": given}).encode())
        elif path == "/api/tallowfen/hosting" and self.command == "POST":
            self.answer(200, b'{"status": true}')
        elif path == "/api/tallowfen/clips" and self.command == "GET":
            setting = os.path.join(os.path.dirname(self.server.token_file), "clips_dir")
            folder = open(setting).read() if os.path.exists(setting) else ""
            self.answer(200, json.dumps({"clips": [], "dir": folder}).encode())
        elif path == "/api/tallowfen/coach/draw" and self.command == "POST":
            on = json.loads(body or b"{}").get("on") is True
            self.answer(200, json.dumps({"mode": "draw", "drawing": on}).encode())
        elif path == "/api/tallowfen/coach/clear" and self.command == "POST":
            self.answer(500, b'{"error": "The marks overlay is not running"}')
        elif path == "/slow":
            time.sleep(1.5)
            self.answer(200, b'{"slow": true}')
        elif path == "/headers":
            seen = {"headers": [[k, v] for k, v in self.headers.items()],
                    "body": body.decode("utf-8", "replace")}
            self.answer(200, json.dumps(seen).encode())
        elif path == "/drop" or (path == "/api/restart" and self.command == "POST"):
            self.close_connection = True
            self.connection.shutdown(2)
        elif path == "/hits":
            with lock:
                self.answer(200, json.dumps(hits).encode())
        else:
            self.answer(404, b"")

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    cert, key, token_file = sys.argv[1], sys.argv[2], sys.argv[3]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.token_file = token_file
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
