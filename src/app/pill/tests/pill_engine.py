# A stand-in for the engine's routes the live-status pill uses, for the pill's tests: prints
# "port <n>" once it listens on loopback. Arguments: certificate, key.
#   POST /api/tallowfen/capture-exclusion  answered as the last POST /control/exclusion said
#       ("echo" by default: {"excluded": true, "windows": <the requested numbers>})
#   GET  /api/tallowfen/share               the second display is shared
#   GET  /api/tallowfen/share/sources       two displays
#   POST /control/exclusion {"answer": "echo" | "missing" | "error" | <any JSON to send>,
#                            "hold": true to keep exclusion answers back until released}
#   POST /control/release                   lets held exclusion answers go
#   GET  /control/exclusions                the `windows` arrays received, in order
import http.server
import json
import ssl
import sys
import threading

lock = threading.Lock()
answer_mode = "echo"
received = []
released = threading.Event()
released.set()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, value=None):
        body = b"" if value is None else json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        global answer_mode
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length) or b"null")
        path = self.path.split("?", 1)[0]
        route = self.command + " " + path
        if route == "POST /api/tallowfen/capture-exclusion":
            windows = body.get("windows") if isinstance(body, dict) else None
            with lock:
                received.append(windows)
            released.wait()
            with lock:
                mode = answer_mode
            if mode == "echo":
                self.answer(200, {"excluded": True, "windows": windows})
            elif mode == "missing":
                self.answer(404)
            elif mode == "error":
                self.answer(500, {"error": "capture broke"})
            else:
                self.answer(200, mode)
        elif route == "GET /api/tallowfen/share":
            self.answer(200, {"source": {"type": "display", "id": 2}})
        elif route == "GET /api/tallowfen/share/sources":
            self.answer(200, {"displays": [{"id": 1, "name": "Left"},
                                           {"id": 2, "display_name": "Wide", "name": "DP-2"}]})
        elif route == "POST /control/exclusion":
            with lock:
                answer_mode = body["answer"]
            if body.get("hold"):
                released.clear()
            self.answer(200, {})
        elif route == "POST /control/release":
            released.set()
            self.answer(200, {})
        elif route == "GET /control/exclusions":
            with lock:
                self.answer(200, {"received": received})
        else:
            self.answer(404)

    do_GET = do_POST = handle_any


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
