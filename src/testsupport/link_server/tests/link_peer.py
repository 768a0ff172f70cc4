#!/usr/bin/env python3
# A tiny host for the fake link server's own tests, written apart from the fake: it signs its
# hello with an Ed25519 key made from a seed, prints the verdict, then accepts the streams the
# fake opens, printing every frame it reads and answering each request with one small answer.
#
#   link_peer.py pubkey SEED_HEX
#   link_peer.py connect URL CA KEYS_FILE SEED_HEX [--code CODE] [--tamper] [--answer TEXT]
#
# Output: one JSON object a line: {"verdict": ..., "verdict_text": ...}, then {"frame": HEX}
# for each frame read.

import argparse
import asyncio
import base64
import json
import re
import ssl
import struct
import sys
import urllib.parse

import websockets
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def from_b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def key_of(seed_hex):
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed_hex))
    return key, key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def label(keys_file, name):
    text = open(keys_file, encoding="utf-8").read()
    found = re.search(rf"^export const {name} = '([^']*)';$", text, re.MULTILINE)
    if not found:
        sys.exit(f"{keys_file} has no {name}")
    return found.group(1).encode("ascii")


def emit(entry):
    print(json.dumps(entry), flush=True)


def frame(type_, stream, body=b""):
    return struct.pack(">BI", type_, stream) + body


def str16(data):
    return struct.pack(">H", len(data)) + data


async def connect(args):
    url = urllib.parse.urlsplit(args.url)
    context = ssl.create_default_context(cafile=args.ca)
    async with websockets.connect(args.url, ssl=context, subprotocols=["tallowfen-link.v1"],
                                  ping_interval=None, compression=None) as ws:
        challenge = json.loads(await ws.recv())
        key, public = key_of(args.seed)
        kind = "enroll" if args.code else "auth"
        transcript = (label(args.keys_file, "LINK_CONTEXT") + b"\0" +
                      label(args.keys_file, "ENROLL_PURPOSE" if args.code else "AUTH_PURPOSE") +
                      b"\0" + from_b64url(challenge["nonce"]) + b"\0" +
                      url.netloc.lower().encode("utf-8") + b"\0")
        if args.code:
            transcript += args.code.replace("-", "").upper().encode("ascii")
        signature = bytearray(key.sign(transcript))
        if args.tamper:
            signature[10] ^= 0x01
        hello = {"type": kind, "version": 1}
        if args.code:
            hello["code"] = args.code
        hello.update(public_key=b64url(public), signature=b64url(bytes(signature)),
                     client="tallowfen-link-client/0.2.8 (linux)")
        await ws.send(json.dumps(hello, separators=(",", ":")))
        verdict_text = await ws.recv()
        verdict = json.loads(verdict_text)
        emit({"verdict": verdict, "verdict_text": verdict_text})
        if verdict.get("type") != "welcome" or args.answer is None:
            return
        answered = set()
        async for message in ws:
            emit({"frame": message.hex()})
            type_, stream = struct.unpack(">BI", message[:5])
            if type_ == 4 and stream not in answered:  # the request's End: answer it
                answered.add(stream)
                body = args.answer.encode("utf-8")
                headers = struct.pack(">H", 2) + str16(b"content-type") + str16(b"text/plain") + \
                    str16(b"content-length") + str16(str(len(body)).encode("ascii"))
                await ws.send(frame(2, stream, struct.pack(">H", 200) + headers))
                await ws.send(frame(3, stream, body))
                await ws.send(frame(4, stream))
            elif type_ == 6 and stream in answered:  # credit back: the guest has the body
                return


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    pub = sub.add_parser("pubkey")
    pub.add_argument("seed")
    run = sub.add_parser("connect")
    run.add_argument("url")
    run.add_argument("ca")
    run.add_argument("keys_file")
    run.add_argument("seed")
    run.add_argument("--code")
    run.add_argument("--tamper", action="store_true")
    run.add_argument("--answer")
    args = parser.parse_args()
    if args.command == "pubkey":
        print(b64url(key_of(args.seed)[1]))
    else:
        asyncio.run(connect(args))


if __name__ == "__main__":
    main()
