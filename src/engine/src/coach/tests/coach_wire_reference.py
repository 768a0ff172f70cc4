#!/usr/bin/env python3
"""Packs coach records with struct, apart from the C++ encoders, and prints one hex line each.

Reads a JSON list of records ({"type": ..., fields...}) from the file named by argv[1].
"""
import json
import struct
import sys


def points(ps):
    return b"".join(struct.pack("<HH", p["x"], p["y"]) for p in ps)


def pointer(r):
    return struct.pack("<BBHHHIQI", 1, r["flags"], r["seq"], r["x"], r["y"],
                       r["generation"], r["time"], r["epoch"])


def pointers(r):
    out = struct.pack("<BBHI", 1, len(r["entries"]), 0, r["generation"])
    for e in r["entries"]:
        out += struct.pack("<BBHHHQ", e["id"], e["flags"], e["seq"], e["x"], e["y"], e["time"])
    return out


def ink(r):
    return struct.pack("<BBBBHHIQB3xI", 1, r["kind"], r["flags"], r["style"], r["stroke"],
                       r["offset"], r["generation"], r["time"], len(r["points"]),
                       r["epoch"]) + points(r["points"])


def ink_relay(r):
    return struct.pack("<BBBBHHBBHIQ", 1, r["kind"], r["flags"], r["style"], r["stroke"],
                       r["offset"], r["owner"], len(r["points"]), r["age"], r["generation"],
                       r["time"]) + points(r["points"])


def roster(r):
    out = struct.pack("<BBBBHHI", 1, r["flags"], r["you"], len(r["entries"]), r["hold"], 0,
                      r["seq"])
    for e in r["entries"]:
        name = e["name"].encode("utf-8")[:32]
        out += struct.pack("<BBBBB", e["id"], e["colour"], e["rights"], e["role"], len(name))
        out += name
    return out


def clear(r):
    return struct.pack("<BBBB", 1, r["who"], r["reason"], r["rewind"])


def small(r):
    return struct.pack("<BBH", 1, r["value"], 0)


PACKERS = {"pointer": pointer, "pointers": pointers, "ink": ink, "ink_relay": ink_relay,
           "roster": roster, "clear": clear, "mode": small, "request": small}

with open(sys.argv[1], encoding="utf-8") as f:
    for record in json.load(f):
        print(PACKERS[record["type"]](record).hex())
