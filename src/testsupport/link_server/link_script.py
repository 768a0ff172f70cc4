# The test's script for the fake link server, one JSON object; every member may be left out:
#
#   "authority"         the server authority the hellos' transcripts are checked against
#                       (default "127.0.0.1:<tunnel port>")
#   "known_keys"        public key texts (unpadded base64url) of enrolled computers
#   "enrollment_codes"  one-time codes, in any form a person may type them
#   "welcome"           {"host", "label", "public_url", "cloud_key"}: the welcome's values;
#                       cloud_key is left out of the welcome when it is not given
#   "answer_pings"      answer the host's multiplexer pings with pongs (default true)
#   "client_header"     the header the front names each guest's address in:
#                       "X-Forwarded-For" (default) or "X-Tallowfen-Client-IP"
#   "attempts"          one plan per tunnel request, in order; the last one serves every later
#                       request (default: one plan of defaults)
#
# A plan:
#   "upgrade"           "accept" (default), "silent" (no answer), or an HTTP status to refuse with
#   "subprotocol"       the protocol the answer names (default "tallowfen-link.v1"); null: none
#   "before_challenge"  steps: {"wait_ms": N} and {"ping": "payload"} (a WebSocket ping)
#   "challenge"         {"version", "min_version", "nonce"} (version 1, min_version left out and
#                       a fresh nonce by default), {"text": "..."} or {"binary_hex": "..."} sent
#                       as it is, or "silent"
#   "before_verdict"    steps, as before_challenge
#   "verdict"           "auto" (default: the hello is read and checked), "silent", a verdict
#                       object sent as it is ("type" first), or {"text": "..."}
#   "welcome"           this attempt's welcome values in place of the top-level ones

import http
import json

import link_handshake as hs

SUBPROTOCOL = "tallowfen-link.v1"
DEFAULT_WELCOME = {"host": "desk-one", "label": "Desk one",
                   "public_url": "https://desk-one.link.example"}


class ScriptError(Exception):
    pass


def _fail(what):
    raise ScriptError(f"script: {what}")


def _steps(value, where):
    if not isinstance(value, list):
        _fail(f"{where} is not a list of steps")
    for step in value:
        if not isinstance(step, dict) or not step.keys() <= {"wait_ms", "ping"} or not step:
            _fail(f"{where} holds a step that is neither wait_ms nor ping")
        if "wait_ms" in step and (type(step["wait_ms"]) is not int or step["wait_ms"] < 0):
            _fail(f"{where}: wait_ms is not a whole number of milliseconds")
        if "ping" in step and not isinstance(step["ping"], str):
            _fail(f"{where}: ping is not a text")
    return value


def _welcome(value, where):
    if not isinstance(value, dict) or not value.keys() <= set(DEFAULT_WELCOME) | {"cloud_key"}:
        _fail(f"{where} is not an object of host, label, public_url and cloud_key")
    if not all(isinstance(v, str) for v in value.values()):
        _fail(f"{where} holds a value that is not a text")
    return dict(DEFAULT_WELCOME, **value)


def _plan(value, n):
    where = f"attempts[{n}]"
    if not isinstance(value, dict):
        _fail(f"{where} is not an object")
    plan = {"upgrade": "accept", "subprotocol": SUBPROTOCOL, "before_challenge": [],
            "challenge": {"version": 1}, "before_verdict": [], "verdict": "auto"}
    unknown = value.keys() - plan.keys() - {"welcome"}
    if unknown:
        _fail(f"{where} has unknown members {sorted(unknown)}")
    plan.update(value)
    upgrade = plan["upgrade"]
    if upgrade not in ("accept", "silent"):
        if type(upgrade) is not int or upgrade not in {s.value for s in http.HTTPStatus} or upgrade == 101:
            _fail(f"{where}.upgrade is not accept, silent or an HTTP status other than 101")
    if plan["subprotocol"] is not None and not isinstance(plan["subprotocol"], str):
        _fail(f"{where}.subprotocol is not a text or null")
    _steps(plan["before_challenge"], f"{where}.before_challenge")
    _steps(plan["before_verdict"], f"{where}.before_verdict")
    challenge = plan["challenge"]
    if challenge != "silent":
        if not isinstance(challenge, dict):
            _fail(f"{where}.challenge is not an object or silent")
        raw = challenge.keys() & {"text", "binary_hex"}
        if raw:
            if len(challenge) != 1 or not isinstance(challenge[raw.pop()], str):
                _fail(f"{where}.challenge: text or binary_hex stands alone and is a text")
            if "binary_hex" in challenge:
                try:
                    bytes.fromhex(challenge["binary_hex"])
                except ValueError:
                    _fail(f"{where}.challenge.binary_hex is not hex")
        else:
            if not challenge.keys() <= {"version", "min_version", "nonce"}:
                _fail(f"{where}.challenge has members other than version, min_version, nonce")
            challenge.setdefault("version", 1)
            for name in ("version", "min_version"):
                if name in challenge and (type(challenge[name]) is not int or challenge[name] < 0):
                    _fail(f"{where}.challenge.{name} is not a whole number")
            if "nonce" in challenge and not isinstance(challenge["nonce"], str):
                _fail(f"{where}.challenge.nonce is not a text")
    verdict = plan["verdict"]
    if verdict not in ("auto", "silent"):
        if not isinstance(verdict, dict):
            _fail(f"{where}.verdict is not auto, silent or an object")
        if "text" in verdict:
            if len(verdict) != 1 or not isinstance(verdict["text"], str):
                _fail(f"{where}.verdict: text stands alone and is a text")
        elif verdict.get("type") not in ("welcome", "rejected"):
            _fail(f"{where}.verdict.type is not welcome or rejected")
        else:
            plan["verdict"] = dict({"type": verdict["type"]}, **verdict)
    if "welcome" in value:
        plan["welcome"] = _welcome(value["welcome"], f"{where}.welcome")
    return plan


def parse(script):
    if not isinstance(script, dict):
        _fail("not a JSON object")
    known = {"authority", "known_keys", "enrollment_codes", "welcome", "answer_pings", "attempts",
             "client_header"}
    unknown = script.keys() - known
    if unknown:
        _fail(f"unknown members {sorted(unknown)}")
    out = {"answer_pings": script.get("answer_pings", True)}
    if not isinstance(out["answer_pings"], bool):
        _fail("answer_pings is not true or false")
    out["client_header"] = script.get("client_header", "X-Forwarded-For")
    if out["client_header"] not in ("X-Forwarded-For", "X-Tallowfen-Client-IP"):
        _fail("client_header is not X-Forwarded-For or X-Tallowfen-Client-IP")
    if "authority" in script:
        if not isinstance(script["authority"], str):
            _fail("authority is not a text")
        out["authority"] = script["authority"]
    keys = script.get("known_keys", [])
    if not isinstance(keys, list) or any(hs.decode_b64url(k, 32) is None for k in keys):
        _fail("known_keys is not a list of 43-character base64url public keys")
    out["known_keys"] = [k.strip() for k in keys]
    codes = script.get("enrollment_codes", [])
    if not isinstance(codes, list) or not all(isinstance(c, str) for c in codes):
        _fail("enrollment_codes is not a list of texts")
    out["enrollment_codes"] = []
    for code in codes:
        normal = hs.normalize_enrollment_code(code)
        if normal is None:
            _fail(f"'{code}' is no enrollment code")
        out["enrollment_codes"].append(normal)
    out["welcome"] = _welcome(script.get("welcome", {}), "welcome")
    attempts = script.get("attempts", [{}])
    if not isinstance(attempts, list) or not attempts:
        _fail("attempts is not a non-empty list")
    out["attempts"] = [_plan(plan, n) for n, plan in enumerate(attempts)]
    return out


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            script = json.load(f)
    except OSError as error:
        _fail(f"cannot read {path}: {error}")
    except ValueError as error:
        _fail(f"{path} is no JSON: {error}")
    return parse(script)
