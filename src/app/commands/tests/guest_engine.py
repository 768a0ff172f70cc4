# A stand-in for the engine's guest routes, for the guest commands' tests: prints "port <n>"
# once it listens on loopback. Arguments: certificate, key, state file. The state
# file is read afresh on each request: {"guests": [...], "refuse": [<id>, ...], "unpair_error":
# <text>}.
#   GET  /api/tallowfen/guests        200 {"instance_id", "hosting": true, "guests"}
#   POST /api/tallowfen/guests/<id>   as the engine's route: lower-case 32-hex ids only (else
#                                     404), "action" required and known, "permissions"
#                                     required for "set_permissions" (400 with the engine's
#                                     texts); an id under "refuse" 400 "No such guest"; else
#                                     200 {"status": true, "guest": {"id": <id>}}
#   POST /api/tallowfen/players/unpair
#                                     200 {"status": true}; with "unpair_error" 500 and that error
#   GET  /calls                       every POST since the last look: [{"path", "body"}]
import http.server
import json
import re
import ssl
import sys
import threading

calls = []
lock = threading.Lock()
route = re.compile(r"^/api/tallowfen/guests/([0-9a-f]{32})$")
actions = {"allow", "deny", "grant_request", "deny_request", "set_permissions", "dismiss_draw",
           "kick"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, value):
        body = b"" if value is None else json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def state(self):
        with open(self.server.state_file) as f:
            return json.load(f)

    def do_GET(self):
        if self.path == "/api/tallowfen/guests":
            self.answer(200, {"instance_id": "one", "hosting": True,
                              "guests": self.state().get("guests", [])})
        elif self.path == "/calls":
            with lock:
                seen = list(calls)
                calls.clear()
            self.answer(200, seen)
        else:
            self.answer(404, None)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            body = raw.decode("utf-8", "replace")
        with lock:
            calls.append({"path": self.path, "body": body})
        match = route.match(self.path)
        if self.path == "/api/tallowfen/players/unpair":
            error = self.state().get("unpair_error")
            if error:
                self.answer(500, {"status": False, "error": error})
            else:
                self.answer(200, {"status": True})
        elif not match:
            self.answer(404, None)
        elif not isinstance(body, dict) or body.get("action") not in actions:
            self.answer(400, {"status": False, "error": "Unknown 'action'"})
        elif body["action"] == "set_permissions" and "permissions" not in body:
            self.answer(400, {"status": False,
                              "error": "'set_permissions' requires 'permissions'"})
        elif match.group(1) in self.state().get("refuse", []):
            self.answer(400, {"status": False, "error": "No such guest"})
        else:
            self.answer(200, {"status": True, "guest": {"id": match.group(1)}})


def main():
    cert, key, state_file = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.state_file = state_file
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
