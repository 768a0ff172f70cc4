#!/usr/bin/env python3
# The test suite's link server: the host's tunnel over wss at "/_host" (test CA made at start),
# the handshake with its challenge and verdict as the test's script says, the opening side of
# the multiplexer, and an HTTP front that carries guests' requests over the tunnel.
#
#   fake_link_server.py --dir DIR --script FILE --keys-file FILE
#
# DIR receives ca.pem (the root to trust), the server's certificate and key, records.jsonl
# (one JSON object a line: upgrade, hello, meta, reset, tunnel_fault, tunnel_closed) and, once
# both ports listen, ready.json. The script is described in link_script.py.

import sys

# Its modules sit in the source tree, which the tests leave as they found it.
sys.dont_write_bytecode = True

import argparse
import asyncio
import http
import json
import logging
import os
import signal
import ssl
import urllib.parse

import websockets
import websockets.legacy.server

import link_certs
import link_handshake as hs
import link_script
from link_front import HEAD_LIMIT, Front
from link_tunnel import Tunnel

SUBPROTOCOL = "tallowfen-link.v1"


class Records:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def __call__(self, entry):
        self.file.write(json.dumps(entry, ensure_ascii=True) + "\n")
        self.file.flush()


class LinkServer:
    def __init__(self, script, labels, record):
        self.script = script
        self.labels = labels
        self.record = record
        self.attempts = 0
        self.known_keys = set(script["known_keys"])
        self.codes = set(script["enrollment_codes"])
        self.tunnel = None
        self.authority = script.get("authority")

    def plan(self, attempt):
        attempts = self.script["attempts"]
        return attempts[min(attempt, len(attempts) - 1)]

    async def steps(self, ws, steps):
        for step in steps:
            if "wait_ms" in step:
                await asyncio.sleep(step["wait_ms"] / 1000)
            if "ping" in step:
                await ws.ping(step["ping"])

    async def handle(self, ws):
        try:
            await self.exchange(ws)
        except websockets.ConnectionClosed:
            pass

    async def exchange(self, ws):
        plan, attempt = ws.plan, ws.attempt
        await self.steps(ws, plan["before_challenge"])
        challenge = plan["challenge"]
        if challenge == "silent":
            await ws.wait_closed()
            return
        if "text" in challenge:
            await ws.send(challenge["text"])
            nonce_text = _member(challenge["text"], "nonce")
        elif "binary_hex" in challenge:
            await ws.send(bytes.fromhex(challenge["binary_hex"]))
            nonce_text = None
        else:
            nonce_text = challenge.get("nonce") or hs.b64url(os.urandom(32))
            message = {"type": "challenge", "version": challenge["version"]}
            if "min_version" in challenge:
                message["min_version"] = challenge["min_version"]
            message["nonce"] = nonce_text
            await ws.send(hs.compact(message))
        hello = await ws.recv()
        await self.steps(ws, plan["before_verdict"])
        verdict = plan["verdict"]
        entry = {"event": "hello", "attempt": attempt,
                 "text": hello if isinstance(hello, str) else None,
                 "binary_hex": hello.hex() if isinstance(hello, bytes) else None}
        if verdict == "silent":
            self.record(dict(entry, verdict=None, reason=None))
            await ws.wait_closed()
            return
        if verdict == "auto":
            verdict = self.decide(hello, challenge, nonce_text, plan)
        if "text" in verdict:
            self.record(dict(entry, verdict="text", reason=None))
            await ws.send(verdict["text"])
        else:
            self.record(dict(entry, verdict=verdict["type"], reason=verdict.get("reason")))
            await ws.send(hs.compact(verdict))
        if verdict.get("type") != "welcome":
            await ws.wait_closed()
            return
        tunnel = Tunnel(ws, attempt, self.record, self.script["answer_pings"])
        self.tunnel = tunnel
        await tunnel.run()
        if self.tunnel is tunnel:
            self.tunnel = None
        self.record({"event": "tunnel_closed", "attempt": attempt})

    def decide(self, hello, challenge, nonce_text, plan):
        def rejected(reason, message):
            return {"type": "rejected", "reason": reason, "message": message}

        if not isinstance(hello, str):
            return rejected("malformed", "the hello is no text message")
        try:
            values = hs.read_hello(hello)
        except hs.Unreadable as error:
            return rejected("malformed", f"cannot read the hello: {error}")
        newest = challenge.get("version", 1) if isinstance(challenge, dict) else 1
        oldest = challenge.get("min_version") if isinstance(challenge, dict) else None
        oldest = newest if oldest is None else oldest
        if not oldest <= values["version"] <= newest:
            return rejected("unsupported_version",
                            f"this link server speaks protocol {oldest}-{newest}")
        public_key = hs.decode_b64url(values["public_key"], 32)
        signature = hs.decode_b64url(values["signature"], 64)
        if public_key is None or signature is None:
            return rejected("malformed", "public_key or signature is no base64url key or signature")
        kind = values["type"]
        code = hs.normalize_enrollment_code(values["code"]) if kind == "enroll" else None
        if kind == "enroll" and code is None:
            return rejected("invalid_code", "that is no enrollment code")
        nonce = hs.decode_b64url(nonce_text, 32)
        transcript = hs.link_transcript(self.labels, kind, nonce, self.authority,
                                        values.get("code")) if nonce else None
        if transcript is None or not hs.verify(public_key, signature, transcript):
            return rejected("bad_signature", "the signature does not verify")
        key_text = hs.b64url(public_key)
        if kind == "auth" and key_text not in self.known_keys:
            return rejected("unknown_key", "no computer is enrolled with this key")
        if kind == "enroll":
            if code not in self.codes:
                return rejected("invalid_code", "the enrollment code is not valid")
            self.codes.discard(code)
            self.known_keys.add(key_text)
        welcome = plan.get("welcome", self.script["welcome"])
        message = {"type": "welcome"}
        for name in ("host", "label", "public_url", "cloud_key"):
            if name in welcome:
                message[name] = welcome[name]
        return message


def _member(text, name):
    try:
        value = json.loads(text)
        return value.get(name) if isinstance(value, dict) else None
    except ValueError:
        return None


def make_protocol(server):
    class HostProtocol(websockets.legacy.server.WebSocketServerProtocol):
        async def process_request(self, path, request_headers):
            self.plan = None
            if urllib.parse.urlsplit(path).path != "/_host":
                return http.HTTPStatus.NOT_FOUND, [], b"not found\n"
            self.attempt = server.attempts
            server.attempts += 1
            self.plan = server.plan(self.attempt)
            upgrade = self.plan["upgrade"]
            server.record({"event": "upgrade", "attempt": self.attempt, "path": path,
                           "headers": [[n, v] for n, v in request_headers.raw_items()],
                           "answer": upgrade})
            if upgrade == "silent":
                await asyncio.Event().wait()
            if upgrade != "accept":
                return http.HTTPStatus(upgrade), [], b"refused\n"
            return None

        def select_subprotocol(self, client_subprotocols, server_subprotocols):
            return self.plan["subprotocol"]

    return HostProtocol


async def serve(args):
    labels = hs.read_labels(args.keys_file)
    script = link_script.load(args.script)
    record = Records(os.path.join(args.dir, "records.jsonl"))
    certs = link_certs.make(args.dir)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certs["cert"], certs["key"])
    context.set_alpn_protocols(["http/1.1"])

    server = LinkServer(script, labels, record)
    tunnel_server = await websockets.serve(
        server.handle, "127.0.0.1", 0, ssl=context, create_protocol=make_protocol(server),
        subprotocols=[SUBPROTOCOL], ping_interval=None, compression=None, server_header=None,
        max_size=1 << 20, close_timeout=1)
    tunnel_port = tunnel_server.sockets[0].getsockname()[1]
    if server.authority is None:
        server.authority = f"127.0.0.1:{tunnel_port}"

    front = Front(lambda: server.tunnel, record, script["client_header"])
    front_server = await asyncio.start_server(front.handle, "127.0.0.1", 0, limit=HEAD_LIMIT)
    front_port = front_server.sockets[0].getsockname()[1]

    ready = {"tunnel_port": tunnel_port, "front_port": front_port, "ca_file": certs["ca"],
             "authority": server.authority}
    partial = os.path.join(args.dir, "ready.json.part")
    with open(partial, "w", encoding="utf-8") as f:
        json.dump(ready, f)
    os.replace(partial, os.path.join(args.dir, "ready.json"))
    print(f"fake link server ready: tunnel {tunnel_port}, front {front_port}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    # Open connections are not taken down one by one: the test is over.
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description="the test suite's fake link server")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--keys-file", required=True)
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    try:
        asyncio.run(serve(args))
    except (hs.SetupError, link_script.ScriptError, link_certs.CertError) as error:
        print(f"fake link server: {error}", file=sys.stderr, flush=True)
        sys.exit(2)


if __name__ == "__main__":
    main()
