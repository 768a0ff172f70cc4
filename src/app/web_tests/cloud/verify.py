#!/usr/bin/python3
"""Checks the web app's device-key signatures and link words independently of the page.

Reads one JSON request per line on standard input and answers one JSON line:
  {"op": "verify", "type": "ed25519"|"p256", "public_key": b64url, "signature": b64url, "data": b64url}
      -> {"ok": true|false}
  {"op": "words", "data": b64url} -> {"words": [FIRST, SECOND]}  (SHA-256 over data, BIP-39 English)
  {"op": "wordlist"} -> {"words": [...2048]}
The fake cloud builds the transcript bytes itself, so a wrong label, byte or order fails here.
"""
import base64
import hashlib
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from mnemonic import Mnemonic

ENGLISH = Mnemonic("english").wordlist


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def verify(req):
    key, sig, data = unb64(req["public_key"]), unb64(req["signature"]), unb64(req["data"])
    try:
        if req["type"] == "ed25519":
            Ed25519PublicKey.from_public_bytes(key).verify(sig, data)
        else:
            if len(sig) != 64:
                return False
            der = encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
            public = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), key)
            public.verify(der, data, ec.ECDSA(hashes.SHA256()))
        return True
    except (InvalidSignature, ValueError):
        return False


def words(data):
    digest = hashlib.sha256(data).digest()
    bits = int.from_bytes(digest[:3], "big") >> 2
    return [ENGLISH[(bits >> 11) & 0x7FF].upper(), ENGLISH[bits & 0x7FF].upper()]


for line in sys.stdin:
    req = json.loads(line)
    if req["op"] == "verify":
        out = {"ok": verify(req)}
    elif req["op"] == "words":
        out = {"words": words(unb64(req["data"]))}
    else:
        out = {"words": ENGLISH}
    sys.stdout.write(json.dumps(out) + "\n")
    sys.stdout.flush()
