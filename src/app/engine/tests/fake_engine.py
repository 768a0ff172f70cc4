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
#                                 token file, "" without one>}; the file "clips.json" there, when
#                                 present, gives the whole answer ("dir" from "clips_dir" unless
#                                 it names one)
#   GET /api/tallowfen/clips/<id>/mp4
#                                 401 unless the token matches; the file "clip_<id>.json" there
#                                 ({"status": n, "body": any JSON}) gives the answer (status 0:
#                                 the connection closes without one); else
#                                 "clip_<id>.mp4" is the body, of which only half is sent before
#                                 the connection closes when "clip_<id>.cut" exists; else 404
#   POST /api/tallowfen/clips/<id>/save
#                                 records {"file"} in "clips.json" (in_memory false) and answers
#                                 {"status": true, "clip": <the record>}; 400 with the text of
#                                 the file "save_refusal" there when it exists
#   POST /api/tallowfen/coach/draw   200, a coach status whose `drawing` is the body's `on`
#   POST /api/tallowfen/coach/clear  500 {"error": "The marks overlay is not running"}
import http.server
import json
import os
import re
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
            setting = self.beside("clips_dir")
            folder = open(setting).read() if os.path.exists(setting) else ""
            listing = {"clips": []}
            if os.path.exists(self.beside("clips.json")):
                listing = json.load(open(self.beside("clips.json")))
            if isinstance(listing, dict) and "dir" not in listing:
                listing["dir"] = folder
            self.answer(200, json.dumps(listing).encode())
        elif re.fullmatch(r"/api/tallowfen/clips/[^/]+/mp4", path) and self.command == "GET":
            self.clip_mp4(path.split("/")[4])
        elif re.fullmatch(r"/api/tallowfen/clips/[^/]+/save", path) and self.command == "POST":
            self.clip_save(path.split("/")[4], body)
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

    def beside(self, name):
        return os.path.join(os.path.dirname(self.server.token_file), name)

    def clip_mp4(self, clip):
        with open(self.server.token_file) as f:
            token = f.read().strip()
        if self.headers.get("X-Tallowfen-App-Token", "") != token:
            self.answer(401, b'{"status": false, "error": "Unauthorized"}')
            return
        scripted = self.beside("clip_%s.json" % clip)
        media = self.beside("clip_%s.mp4" % clip)
        if os.path.exists(scripted):
            answer = json.load(open(scripted))
            if answer["status"] == 0:
                self.close_connection = True
                self.connection.shutdown(2)
                return
            body = answer.get("body")
            raw = body.encode() if isinstance(body, str) else json.dumps(body).encode()
            self.answer(answer["status"], raw)
        elif os.path.exists(media):
            data = open(media, "rb").read()
            self.send_response(200)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if os.path.exists(self.beside("clip_%s.cut" % clip)):
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
            else:
                self.wfile.write(data)
        else:
            self.answer(404, b'{"status": false, "error": "Clip not found"}')

    def clip_save(self, clip, body):
        if os.path.exists(self.beside("save_refusal")):
            refusal = open(self.beside("save_refusal")).read()
            self.answer(400, json.dumps({"status": False, "error": refusal}).encode())
            return
        listing = json.load(open(self.beside("clips.json")))
        for entry in listing.get("clips", []):
            if entry.get("id") == clip:
                entry["file"] = json.loads(body)["file"]
                entry["in_memory"] = False
                with open(self.beside("clips.json"), "w") as f:
                    json.dump(listing, f)
                self.answer(200, json.dumps({"status": True, "clip": entry}).encode())
                return
        self.answer(404, b'{"status": false, "error": "Clip not found"}')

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
