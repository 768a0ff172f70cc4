#!/usr/bin/env python3
"""Computes link words on their own, for the app's test to compare with.

Usage: words_check.py <word list file> <cases.json> <out.json>
The cases are [[code, public key text, request id], ...]; the answer is [[FIRST, SECOND], ...]:
SHA-256 over the signing context, the link-words label, the code, the key and the id, with a
zero byte after each but the last; the first two 11-bit groups of the digest index the list.
"""
import hashlib
import json
import sys

CONTEXT = b"tallowfen-cloud/v1"
LABEL = b"link-words"

words = open(sys.argv[1], encoding="utf-8").read().split()
assert len(words) == 2048, len(words)
out = []
for code, key, request in json.load(open(sys.argv[2], encoding="utf-8")):
    data = b"\0".join([CONTEXT, LABEL, code.encode(), key.encode(), request.encode()])
    digest = hashlib.sha256(data).digest()
    bits = int.from_bytes(digest[:3], "big") >> 2
    out.append([words[bits >> 11].upper(), words[bits & 0x7FF].upper()])
json.dump(out, open(sys.argv[3], "w", encoding="utf-8"))
