# Holds the desktop app's lease until stopped: the lease WebSocket, answering each of the
# engine's pings. Arguments: the port and the token file. Prints "held" once the engine took
# the lease.
import os, socket, ssl, sys

port, token = int(sys.argv[1]), open(sys.argv[2]).read()
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10))
s.settimeout(None)
s.sendall(("GET /api/app/lease HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Protocol: tallowfen-app-lease\r\n"
           "X-Tallowfen-App-Token: %s\r\n\r\n" % token).encode())
data = s.recv(4096)
head, _, rest = data.partition(b"\r\n\r\n")
if b" 101 " not in head.split(b"\r\n")[0]:
    print("refused", head.split(b"\r\n")[0].decode(), flush=True)
    sys.exit(1)
print("held", flush=True)

def pong(payload):
    mask = os.urandom(4)
    s.sendall(bytes([0x8A, 0x80 | len(payload)]) + mask +
              bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

buf = rest
while True:
    while len(buf) >= 2 and len(buf) >= 2 + (buf[1] & 0x7F):
        op, n = buf[0] & 0x0F, buf[1] & 0x7F
        payload, buf = buf[2:2 + n], buf[2 + n:]
        if op == 9:
            pong(payload)
        elif op == 8:
            print("closed", payload[2:], flush=True)
            sys.exit(0)
    chunk = s.recv(4096)
    if not chunk:
        sys.exit(0)
    buf += chunk
