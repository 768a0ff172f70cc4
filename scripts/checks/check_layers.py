#!/usr/bin/env python3
"""Include-direction check of the engine's folders.

The layers are read from the tf_engine_layer() lines of src/engine/CMakeLists.txt. Each layer
folder is a top folder of src/engine/src, and every top folder with a CMakeLists.txt is on a
layer: one folder, one layer, so the tree alone shows what may include what. Every
#include "..." of product code (tests included) that resolves to a file of another folder
must point to a strictly lower layer. Prints each violation; exits 1 when there is one.
Usage: check_layers.py [repository root]
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..'))
engine = os.path.join(root, 'src', 'engine')
src = os.path.join(engine, 'src')

layers = {}
text = open(os.path.join(engine, 'CMakeLists.txt')).read()
for level, folders in re.findall(r'^\s*tf_engine_layer\(\s*([0-9.]+)\s+([^)]*)\)', text, re.M):
    for f in folders.split():
        f = f[len('src/'):] if f.startswith('src/') else ('' if f == 'src' else f)
        if f:
            layers[f] = float(level)
if not layers:
    sys.exit('check_layers: no tf_engine_layer() lines in src/engine/CMakeLists.txt')
top = max(layers.values()) + 1

misplaced = 0
for f in sorted(layers):
    if '/' in f:
        misplaced += 1
        print(f'src/engine/CMakeLists.txt: {f} is on a layer of its own inside another folder; '
              f'give it a top folder')
for f in sorted(os.listdir(src)):
    if os.path.isfile(os.path.join(src, f, 'CMakeLists.txt')) and f not in layers:
        misplaced += 1
        print(f'src/engine/CMakeLists.txt: {f}/ is on no tf_engine_layer() line')


def folder_of(rel):
    """The layer folder holding rel (a path below src/engine/src); '' is the program root."""
    first = rel.split('/')[0]
    return first if '/' in rel and first in layers else ''


def layer_of(f):
    return layers[f] if f else top


def resolve(includer, name):
    for base in (os.path.dirname(includer), src):
        cand = os.path.normpath(os.path.join(base, name))
        if cand.startswith(src + os.sep) and os.path.isfile(cand):
            return cand
    return None


bad = 0
include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
for d, _, files in os.walk(src):
    for name in sorted(files):
        if not name.endswith(('.h', '.hpp', '.cpp', '.in')):
            continue
        path = os.path.join(d, name)
        rel = os.path.relpath(path, src)
        a = folder_of(rel)
        is_test = '/tests/' in '/' + rel
        for n, line in enumerate(open(path, errors='ignore'), 1):
            m = include.match(line)
            if not m:
                continue
            target = resolve(path, m.group(1))
            if target is None:
                continue
            b = folder_of(os.path.relpath(target, src))
            if a == b:
                continue
            # Tests may use engine-wide test support beside the folders.
            if is_test and b == 'testing':
                continue
            if layer_of(b) >= layer_of(a):
                bad += 1
                print(f'{rel}:{n}: {a or "(root)"} (layer {layer_of(a):g}) includes '
                      f'{m.group(1)} of {b or "(root)"} (layer {layer_of(b):g})')
print(f'{bad} includes against the layering, {misplaced} folders off their layer', file=sys.stderr)
sys.exit(1 if bad or misplaced else 0)
