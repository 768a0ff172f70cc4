# A host's plain-HTTP /serverinfo for the reachability tests: answers every GET with the
# status given as the first argument, on a free port of the loopback address given as the
# second (127.0.0.1 or ::1); prints "port <n>" once it listens.
import http.server
import socket
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"<root/>"
        self.send_response(int(sys.argv[1]))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6 if ":" in sys.argv[2] else socket.AF_INET


server = Server((sys.argv[2], 0), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
