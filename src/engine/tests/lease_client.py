# A desktop app's side of the lease WebSocket, raw: arguments are the port, the token file
# and, for one short lease only, "beat". Prints one line per observation for the engine
# process test to check.
import os, socket, ssl, sys, time

port, token = int(sys.argv[1]), open(sys.argv[2]).read()

def connect(extra=""):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10))
    s.settimeout(10)
    s.sendall(("GET /api/app/lease HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Protocol: chat, tallowfen-app-lease\r\n"
               "X-Tallowfen-App-Token: %s\r\n%s\r\n" % (token, extra)).encode())
    return s

def frame(op, payload=b""):
    mask = os.urandom(4)
    return bytes([0x80 | op, 0x80 | len(payload)]) + mask + bytes(
        b ^ mask[i % 4] for i, b in enumerate(payload))

def first_line(s):
    return s.recv(4096).split(b"\r\n")[0].decode()

if sys.argv[3:] == ["beat"]:
    # One short lease: a pong for the app's ping, and the engine's own ping.
    s = connect()
    print("handshake", s.recv(4096).split(b"\r\n")[0].decode())
    s.sendall(frame(9, b"abc"))
    seen = b""
    while b"\x8a\x03abc" not in seen or b"\x89\x00" not in seen:
        chunk = s.recv(100)
        if not chunk:
            break
        seen += chunk
    print("pong", b"\x8a\x03abc" in seen, "engine ping", b"\x89\x00" in seen)
    s.sendall(frame(8, b"\x03\xe8"))
    sys.exit(0)

s = connect()
head = s.recv(4096)
print("handshake", head.split(b"\r\n")[0].decode())
print("hello", head.endswith(b'{"heartbeat_ms":1000,"timeout_ms":3000,"type":"lease"}'))
print("second", first_line(connect()))
print("origin", first_line(connect("Origin: https://localhost\r\n")))
# Silent app: pings about once a second, then 4408 "lease ended".
start, pings, close = time.time(), 0, b""
while True:
    data = s.recv(4096)
    if not data:
        break
    pings += data.count(b"\x89\x00")
    if b"\x88" in data:
        close = data[data.index(b"\x88"):]
print("silent", pings >= 2, round(time.time() - start) in (2, 3, 4), close[2:])
s = connect(); s.recv(4096)
s.sendall(frame(9, b"abc"))
print("pong", s.recv(100))
s.sendall(bytes([0x81, 0x05]) + b"hello")  # unmasked
print("bad", s.recv(100)[2:])
s = connect(); s.recv(4096)
s.sendall(frame(8, b"\x03\xe8"))
print("release", s.recv(100)[2:])
