# A stand-in for a host's viewer server, for the guest join and player pairing tests: HTTPS
# with the given certificate on a free loopback port; prints "port <n>" once it listens.
# Arguments: certificate, key. The bearer credential picks the answer.
#   POST /guest/join           by invite code (see JOINS)
#   GET /guest/<id>            by guest: "g-wait" stays pending, "g-approve" is admitted at
#                              the third read, "g-deny" is denied, "g-drop" closes the
#                              connection without an answer
#   DELETE /guest/<id>         204
#   POST /guest/player-pair    by session token (see PAIRS); "ok" answers the server's own
#                              certificate and one LAN endpoint, "ok-bare" the certificate
#                              alone
#   PUT /status/<id>           the JSON body becomes the answer to GET /guest/<id> from then on
#   PUT /pair/<token>          the JSON body becomes the 200 answer to POST /guest/player-pair
#                              for that session token from then on ("admit-scripted" joins
#                              with the token "scripted")
#   GET /hits                  how often each "METHOD path" was asked for, as JSON
#   GET /last                  the last request's Authorization header and body, as JSON
import http.server
import json
import socketserver
import ssl
import sys
import threading

hits = {}
last = {}
reads = {}
scripted = {}
scripted_pairs = {}
lock = threading.Lock()

ADMITTED = {"id": "g-now", "state": "admitted", "host": "Alder", "session_token": "st-now",
            "mic": {"codec": "opus"}, "permissions": {"gamepad": False, "mouse": False},
            "picture": {"max_height": 1080, "max_fps": 60, "native_width": -1,
                        "native_height": 4294967296, "codecs": ["H264"]},
            "encoder": {"codecs": ["h264", "HEVC"], "yuv444": {"hevc": True}, "hdr": True}}
JOINS = {
    "admit": (201, ADMITTED),
    # Admitted with a session token that pairs with the certificate alone ("ok-bare").
    "admit-bare": (201, dict(ADMITTED, session_token="ok-bare")),
    # Admitted with a session token whose pairing answer the test puts (PUT /pair/scripted).
    "admit-scripted": (201, dict(ADMITTED, id="g-scripted", session_token="scripted")),
    "wait": (201, {"id": "g-wait", "state": "pending", "host": "Alder", "session_token": "st-wait"}),
    "approve": (201, {"id": "g-approve", "state": "pending", "session_token": "st-approve"}),
    "deny": (201, {"id": "g-deny", "state": "pending", "host": "Alder", "session_token": "st-deny"}),
    "drop": (201, {"id": "g-drop", "state": "pending", "host": "Alder", "session_token": "st-drop"}),
    "nameless": (201, {"id": "g-nameless", "host": "", "session_token": "st-nameless"}),
    "bad-gateway": (502, b"<html>Bad Gateway</html>"),
    "error": (401, {"error": "This link was already used.", "message": "ignored"}),
    "error-number": (401, {"error": 7, "message": "ignored"}),
    "message": (409, {"message": "The host isn't hosting right now."}),
    "no-id": (201, {"state": "admitted", "session_token": "st"}),
    "no-token": (201, {"id": "g-link", "state": "admitted", "host": "Alder"}),
    # A join answer past 1 MiB is unreadable: no guest id.
    "huge": (201, dict(ADMITTED, padding="x" * (1 << 20))),
}
STATUS = {"g-wait": ["pending"], "g-deny": ["denied"], "g-approve": ["pending", "pending", "admitted"]}

LONG_PAGE = b"<html>" + b"e" * 194 + b"</html>"
PAIRS = {
    "paired": (409, {"status": False, "code": "already_paired",
                     "error": "This Kestrove Player is already paired with this computer."}),
    "conflict": (409, {"status": False, "code": "busy", "error": "Busy."}),
    "removed": (403, {"status": False, "code": "player_refused", "error": "Removed."}),
    "forbidden-page": (403, b"Forbidden"),
    "gone": (404, b"Not Found"),
    "too-large": (413, b""),
    "long-page": (500, LONG_PAGE),
    "short-page": (500, b"  Pairing is off.\n"),
    "page-199": (500, b"p" * 199),
    "page-200": (500, b"p" * 200),
    "json-no-error": (500, {"code": "x"}),
    "status-false": (200, {"status": False}),
    "unexpected": (200, {"endpoints": []}),
    "huge": (200, {"server_cert": "x" * (1 << 20)}),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        if not isinstance(body, bytes):
            body = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        auth = self.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        with lock:
            if path not in ("/hits", "/last"):
                key = self.command + " " + path
                hits[key] = hits.get(key, 0) + 1
                last.clear()
                last.update({"authorization": auth, "body": body.decode("utf-8", "replace")})
        if path == "/hits":
            with lock:
                self.answer(200, hits)
        elif path == "/last":
            with lock:
                self.answer(200, last)
        elif path == "/guest/join" and self.command == "POST":
            self.answer(*JOINS.get(token, (401, b"This link is invalid or expired.")))
        elif path.startswith("/guest/") and self.command == "DELETE":
            self.answer(204, b"")
        elif path == "/guest/player-pair" and self.command == "POST":
            with lock:
                pair = scripted_pairs.get(token)
            if pair is not None:
                self.answer(200, pair)
            elif token == "ok":
                with open(self.server.cert_file) as f:
                    cert = f.read()
                self.answer(200, {"server_cert": cert, "app": "Desktop", "host_name": "Alder",
                                  "endpoints": [{"kind": "lan", "address": "127.0.0.1",
                                                 "https_port": 47984, "http_port": 47989}]})
            elif token == "ok-bare":
                with open(self.server.cert_file) as f:
                    self.answer(200, {"server_cert": f.read()})
            else:
                self.answer(*PAIRS.get(token, (401, b"This join session is invalid or expired.")))
        elif path.startswith("/pair/") and self.command == "PUT":
            with lock:
                scripted_pairs[path[len("/pair/"):]] = json.loads(body or b"null")
            self.answer(204, b"")
        elif path.startswith("/status/") and self.command == "PUT":
            with lock:
                scripted[path[len("/status/"):]] = json.loads(body or b"null")
            self.answer(204, b"")
        elif path.startswith("/guest/") and self.command == "GET" and path[len("/guest/"):] in scripted:
            with lock:
                self.answer(200, scripted[path[len("/guest/"):]])
        elif path.startswith("/guest/") and self.command == "GET":
            guest = path[len("/guest/"):]
            if guest == "g-drop":
                self.close_connection = True
                self.connection.shutdown(2)
                return
            with lock:
                n = reads.get(guest, 0)
                reads[guest] = n + 1
            states = STATUS.get(guest, ["ended"])
            self.answer(200, {"id": guest, "state": states[min(n, len(states) - 1)], "host": "Alder"})
        else:
            self.answer(404, b"Not Found")

    do_GET = handle_any
    do_POST = handle_any
    do_DELETE = handle_any
    do_PUT = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.cert_file = sys.argv[1]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
