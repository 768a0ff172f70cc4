# The desktop app's side of the engine's lease WebSocket, held until the engine closes it or
# the process is ended. Arguments: the local API port and the app token file.
import os, socket, ssl, sys, time

port, token = int(sys.argv[1]), open(sys.argv[2]).read().strip()
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
# The app token is written as the local API starts; its port may take a moment more to listen.
deadline = time.monotonic() + 30
while True:
    try:
        raw = socket.create_connection(("127.0.0.1", port))
        break
    except ConnectionRefusedError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.05)
s = ctx.wrap_socket(raw)
s.sendall(("GET /api/app/lease HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Protocol: tallowfen-app-lease\r\n"
           "X-Tallowfen-App-Token: %s\r\n\r\n" % token).encode())
print("lease", s.recv(4096).split(b"\r\n")[0].decode(), flush=True)
# A heartbeat twice a second, as often as the engine's one-second beat allows under load; the
# engine's pongs and pings are read in between. Answering each pong with the next ping would
# keep the engine and this holder busy for the whole test.
next_beat = 0.0
while True:
    now = time.monotonic()
    if now >= next_beat:
        mask = os.urandom(4)
        # A masked ping carrying "hb": the engine counts it as the app's heartbeat.
        s.sendall(bytes([0x89, 0x82]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(b"hb")))
        next_beat = now + 0.5
    s.settimeout(max(0.01, next_beat - time.monotonic()))
    try:
        if not s.recv(4096):
            break
    except socket.timeout:
        pass
print("lease closed", flush=True)
