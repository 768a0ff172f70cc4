# The desktop app's side of the engine's lease WebSocket, held until the engine closes it or
# the process is ended. Arguments: the local API port and the app token file.
import os, socket, ssl, sys

port, token = int(sys.argv[1]), open(sys.argv[2]).read().strip()
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port)))
s.sendall(("GET /api/app/lease HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Protocol: tallowfen-app-lease\r\n"
           "X-Tallowfen-App-Token: %s\r\n\r\n" % token).encode())
print("lease", s.recv(4096).split(b"\r\n")[0].decode(), flush=True)
s.settimeout(0.5)
while True:
    mask = os.urandom(4)
    # A masked ping carrying "hb": the engine counts it as the app's heartbeat.
    s.sendall(bytes([0x89, 0x82]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(b"hb")))
    try:
        if not s.recv(4096):
            break
    except socket.timeout:
        pass
print("lease closed", flush=True)
