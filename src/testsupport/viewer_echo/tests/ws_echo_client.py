#!/usr/bin/env python3
# A WebSocket client for the echo server's test: trusts only the server's own certificate,
# sends one text and one binary message and prints, one JSON line each, the certificate's
# SHA-256, the subprotocol agreed and every answer with its kind.
#
#   ws_echo_client.py URL CERT_FILE

import asyncio
import hashlib
import json
import ssl
import sys

import websockets


async def main(url, cert):
    context = ssl.create_default_context(cafile=cert)
    async with websockets.connect(url, ssl=context, subprotocols=["echo.one", "echo.two"],
                                  ping_interval=None, compression=None) as ws:
        der = ws.transport.get_extra_info("ssl_object").getpeercert(binary_form=True)
        print(json.dumps({"cert_sha256": hashlib.sha256(der).hexdigest()}))
        print(json.dumps({"subprotocol": ws.subprotocol}))
        for message in ("hello, echo", b"\x00\x01\xfe\xff"):
            await ws.send(message)
            answer = await ws.recv()
            kind = "text" if isinstance(answer, str) else "binary"
            value = answer if kind == "text" else answer.hex()
            print(json.dumps({kind: value}), flush=True)


asyncio.run(main(sys.argv[1], sys.argv[2]))
