#!/usr/bin/python3
"""A scripted GameStream host for the player's tests: the reply forms and failures our engine
never produces. It listens on a free loopback port and writes one line per event to standard
output, flushed at once:

  PORT <n>                   listening
  CONNECT <n>                the n-th connection was accepted
  ALPN <protocol|none>       what the TLS handshake settled on
  REQUEST <n> <target>       a request line's target on connection n

Configuration (a JSON file named by the one argument):
  tls        serve TLS with "cert" and "key" (PEM files)
  alpn       protocols the server offers, e.g. ["h2", "http/1.1"]
  silent     accept connections and never answer (nor complete a TLS handshake)
  routes     path -> reply body (status 200, text/xml); other paths get a 404 body; "@PORT@"
             in a body becomes the peer's own port
  statuses   path -> HTTP status line, e.g. "503 Service Unavailable", answered instead, with a
             short text body (a proxy or a web server in the host's place)
  keepalive  keep a connection open for further requests (default true)
"""
import json
import socket
import ssl
import sys
import threading


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def serve(conn, number, config):
    try:
        if config.get("tls"):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(config["cert"], config["key"])
            if config.get("alpn"):
                context.set_alpn_protocols(config["alpn"])
            # This host asks for no client certificate: pairing is our engine's business.
            context.verify_mode = ssl.CERT_NONE
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                emit("HANDSHAKE_FAILED %d" % number)
                return
            emit("ALPN %s" % (conn.selected_alpn_protocol() or "none"))
        while True:
            line = read_request(conn)
            if line is None:
                return
            parts = line.split(" ")
            target = parts[1] if len(parts) > 1 else ""
            emit("REQUEST %d %s" % (number, target))
            path = target.split("?", 1)[0]
            status = config.get("statuses", {}).get(path)
            body = config.get("routes", {}).get(path)
            if status is not None:
                body = status + "\n"
            elif body is None:
                body = '<?xml version="1.0" encoding="utf-8"?><root status_code="404"/>'
            payload = body.replace("@PORT@", str(config["own_port"])).encode("utf-8")
            keepalive = config.get("keepalive", True)
            head = "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n" % (
                status or "200 OK", "text/plain" if status else "text/xml", len(payload),
                "" if keepalive else "Connection: close\r\n")
            conn.sendall(head.encode("latin-1") + payload)
            if not keepalive:
                return
    except OSError:
        return
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    with open(sys.argv[1]) as f:
        config = json.load(f)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    config["own_port"] = listener.getsockname()[1]
    emit("PORT %d" % config["own_port"])
    held = []
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        emit("CONNECT %d" % number)
        if config.get("silent"):
            held.append(conn)
            continue
        threading.Thread(target=serve, args=(conn, number, config), daemon=True).start()


if __name__ == "__main__":
    main()
