#!/usr/bin/env python3
"""Computes cursor shape ids and packs cursor states apart from the C++ code, one hex line each.

Reads a JSON list of records from the file named by argv[1]: {"type": "id", "width", "height",
"hot_x", "hot_y", "pixels" (hex)} prints the id as 8 hex digits; {"type": "state", fields...}
prints the packed 32 bytes.
"""
import json
import struct
import sys


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h ^= b
        h = (h * 0x01000193) & 0xFFFFFFFF
    return 1 if h <= 1 else h


def shape_id(r):
    head = struct.pack("<HHHH", r["width"], r["height"], r["hot_x"], r["hot_y"])
    return "%08x" % fnv1a(head + bytes.fromhex(r["pixels"]))


def state(r):
    return struct.pack("<BBHIffffII", 1, r["kind"], r["seq"], r["shape_id"], r["x"], r["y"],
                       r["shape_scale"], r["frame_scale"], r["input_seq"], r["time_ms"]).hex()


def main():
    with open(sys.argv[1]) as f:
        records = json.load(f)
    for r in records:
        print(shape_id(r) if r["type"] == "id" else state(r))


main()
