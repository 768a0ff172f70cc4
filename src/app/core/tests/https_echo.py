# A small HTTPS server for the app's scheme tests: it prints "port <n>" once it listens on
# loopback, answers "/echo" with the request (method, path, headers, body) as JSON, "/missing"
# with 404, "/bytes?n=<count>" with that many bytes and "/moved" with a same-origin redirect.
import http.server
import json
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if url.path == "/missing":
            self.answer(404, b"no such page", [("Content-Type", "text/plain")])
        elif url.path == "/bytes":
            count = int(urllib.parse.parse_qs(url.query)["n"][0])
            self.answer(200, b"x" * count, [("Content-Type", "application/octet-stream")])
        elif url.path == "/moved":
            origin = "https://127.0.0.1:%d" % self.server.server_address[1]
            self.answer(302, b"", [("Location", origin + "/echo?from=moved")])
        else:
            record = {
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("latin-1"),
            }
            self.answer(200, json.dumps(record).encode(),
                        [("Content-Type", "application/json"), ("Set-Cookie", "s=1"),
                         ("Content-Security-Policy", "default-src 'self'")])

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


main()
