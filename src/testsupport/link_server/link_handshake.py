# The link server's side of the tunnel handshake: its challenge, the reading of the host's
# hello, the transcript it rebuilds itself and the check of the hello's Ed25519 signature.

import base64
import json
import re

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

# The transcript labels, read by name from the web app's key file, where the link's signing
# texts are kept once for every side that signs or checks them.
LABEL_NAMES = {"context": ("LINK_CONTEXT", 17), "auth": ("AUTH_PURPOSE", 4),
               "enroll": ("ENROLL_PURPOSE", 6)}

REJECT_REASONS = ("unknown_key", "invalid_code", "bad_signature", "unsupported_version",
                  "rate_limited", "malformed")
ENROLLMENT_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
_B64URL = re.compile(r"[A-Za-z0-9_-]*")
_U32_MAX = 0xFFFFFFFF


class SetupError(Exception):
    pass


def read_labels(keys_file):
    try:
        with open(keys_file, encoding="utf-8") as f:
            text = f.read()
    except OSError as error:
        raise SetupError(f"cannot read the key labels from {keys_file}: {error}") from None
    found = dict(re.findall(r"^export const ([A-Z0-9_]+) = '([\x20-\x26\x28-\x5b\x5d-\x7e]*)';$",
                            text, re.MULTILINE))
    labels = {}
    for role, (name, width) in LABEL_NAMES.items():
        if name not in found:
            raise SetupError(f"{keys_file} has no line 'export const {name} = ...;'")
        value = found[name].encode("ascii")
        if len(value) != width:
            raise SetupError(f"{name} in {keys_file} is {len(value)} bytes, not {width}")
        labels[role] = value
    return labels


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def decode_b64url(text, size):
    """Strict unpadded base64url of exactly `size` bytes, or None."""
    if not isinstance(text, str):
        return None
    text = text.strip()
    if not _B64URL.fullmatch(text) or len(text) % 4 == 1:
        return None
    data = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    # Re-encoding refuses a last character with leftover bits set.
    if b64url(data) != text or len(data) != size:
        return None
    return data


def normalize_authority(text):
    text = text.strip().rstrip(".")
    text = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)
    if text.endswith(":443"):
        text = text[:-4]
    elif text.endswith(":80"):
        text = text[:-3]
    return text.rstrip(".")


def normalize_enrollment_code(text):
    out = []
    for c in text:
        if "a" <= c <= "z":
            c = chr(ord(c) - 32)
        if c in "\t -":
            continue
        c = {"I": "1", "L": "1", "O": "0"}.get(c, c)
        if c not in ENROLLMENT_ALPHABET:
            return None
        out.append(c)
    return "".join(out) if len(out) == 10 else None


def link_transcript(labels, kind, nonce, authority, code):
    parts = [labels["context"], b"\0", labels[kind], b"\0", nonce, b"\0",
             normalize_authority(authority).encode("utf-8"), b"\0"]
    if kind == "enroll":
        parts.append(normalize_enrollment_code(code).encode("ascii"))
    return b"".join(parts)


def compact(message):
    return json.dumps(message, ensure_ascii=False, separators=(",", ":"))


class Unreadable(Exception):
    pass


def _no_duplicates(pairs):
    seen = {}
    for name, value in pairs:
        if name in seen:
            raise Unreadable(f"duplicate member '{name}'")
        seen[name] = value
    return seen


def _reject_constant(name):
    raise Unreadable(f"not a JSON number: {name}")


def read_hello(text):
    """The hello's values as a dict, or Unreadable with the reason."""
    try:
        message = json.loads(text, object_pairs_hook=_no_duplicates, parse_constant=_reject_constant)
    except json.JSONDecodeError as error:
        raise Unreadable(str(error)) from None
    if not isinstance(message, dict):
        raise Unreadable("the hello is no JSON object")
    kind = message.get("type")
    if kind not in ("auth", "enroll"):
        raise Unreadable("\"type\" is not one of auth, enroll")
    names = ["version", "public_key", "signature", "client"] + (["code"] if kind == "enroll" else [])
    for name in names:
        if name not in message:
            raise Unreadable(f"missing member '{name}'")
    version = message["version"]
    if type(version) is not int or not 0 <= version <= _U32_MAX:
        raise Unreadable("\"version\" is not an unsigned 32-bit integer")
    for name in names[1:]:
        if not isinstance(message[name], str):
            raise Unreadable(f"\"{name}\" is not a string")
    return {name: message[name] for name in ["type"] + names}


def verify(public_key, signature, transcript):
    try:
        Ed25519PublicKey.from_public_bytes(public_key).verify(signature, transcript)
        return True
    except (InvalidSignature, ValueError):
        return False
