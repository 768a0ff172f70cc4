#!/usr/bin/env python3
"""A host's player clip endpoint for the clip tests: HTTPS on a free loopback port that demands
the player's client certificate. Config (JSON, argv[1]):
  cert, key        the certificate this peer presents and its key
  client_ca        the player's client certificate, the only one let in
  clips            {"<32 hex digits>": {"status": 200, "file": path} | {"status": 404}
                    | {"body_hex": "..."} | {"file": path, "hold_after": n, "go_file": path}
                    | {"stall": true} | {"drop_go_file": path}}
                   a route with "drop_go_file" answers its DELETE only once that file exists
Prints "PORT <n>" when ready, "REQUEST <path> <client subject CN>" for every fetch and
"DROP <path> <client subject CN>" for every DELETE, which it answers with 204."""
import json
import os
import socketserver
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

CONFIG = json.load(open(sys.argv[1]))


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def subject(self):
        peer = self.connection.getpeercert() or {}
        return dict(x[0] for x in peer.get("subject", ())).get("commonName", "-")

    def do_DELETE(self):
        say("DROP %s %s" % (self.path, self.subject()))
        route = CONFIG["clips"].get(self.path[len("/tallowfen/clips/"):], {})
        deadline = time.time() + 60
        while "drop_go_file" in route and not os.path.exists(route["drop_go_file"]) and time.time() < deadline:
            time.sleep(0.05)
        self.send_response(204)
        self.end_headers()

    def do_GET(self):
        say("REQUEST %s %s" % (self.path, self.subject()))
        prefix, suffix = "/tallowfen/clips/", ".mp4"
        clip_id = self.path[len(prefix):-len(suffix)] if self.path.startswith(prefix) and self.path.endswith(suffix) else ""
        route = CONFIG["clips"].get(clip_id, {"status": 404})
        if route.get("stall"):
            time.sleep(60)
            return
        if "body_hex" in route:
            body = bytes.fromhex(route["body_hex"])
        elif "file" in route:
            body = open(route["file"], "rb").read()
        else:
            body = b"gone"
        status = route.get("status", 200)
        self.send_response(status)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        hold = route.get("hold_after")
        if hold is None:
            self.wfile.write(body)
            return
        # The first part now, the rest once the test has seen it arrive.
        self.wfile.write(body[:hold])
        self.wfile.flush()
        deadline = time.time() + 60
        while not os.path.exists(route["go_file"]) and time.time() < deadline:
            time.sleep(0.05)
        self.wfile.write(body[hold:])


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CONFIG["cert"], CONFIG["key"])
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(CONFIG["client_ca"])
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    say("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
