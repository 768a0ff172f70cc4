#!/usr/bin/env python3
"""Include-direction check of the engine's folders and of the classic player's.

The layers are read from the tf_engine_layer() lines of src/engine/CMakeLists.txt and the
tp_layer() lines of player-classic/CMakeLists.txt. Each engine layer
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
# The classic player: its folders include each other by bare names through their targets'
# include paths, so a name is looked up beside the includer, then as a path that a file of the
# player ends with. Where several files end so, one in the includer's folder or below it will do.
player = os.path.join(root, 'player-classic')
player_layers = {}
text = open(os.path.join(player, 'CMakeLists.txt')).read()
for level, folders in re.findall(r'^\s*tp_layer\(\s*([0-9.]+)\s+([^)]*)\)', text, re.M):
    for f in folders.split():
        player_layers[f] = float(level)
if not player_layers:
    sys.exit('check_layers: no tp_layer() lines in player-classic/CMakeLists.txt')
player_top = max(player_layers.values()) + 1
player_files = set()
for d, _, files in os.walk(player):
    player_files.update(os.path.relpath(os.path.join(d, n), player) for n in files
                        if n.endswith(('.h', '.hpp', '.c', '.cpp')))


def player_folder(rel):
    """The top folder of a path below player-classic/; '' is the program's root (main.cpp)."""
    parts = rel.split('/')
    return '' if len(parts) == 1 else parts[0]


def player_layer(folder):
    return player_top if folder == '' else player_layers.get(folder)


for rel in sorted(player_files):
    a = player_folder(rel)
    if player_layer(a) is None:
        continue
    for n, line in enumerate(open(os.path.join(player, rel), errors='ignore'), 1):
        m = include.match(line)
        if not m:
            continue
        beside = os.path.normpath(os.path.join(os.path.dirname(rel), m.group(1)))
        found = [beside] if beside in player_files else [
            f for f in player_files if ('/' + f).endswith('/' + m.group(1))]
        folders = {player_folder(f) for f in found}
        layers = [player_layer(b) for b in folders if player_layer(b) is not None]
        if a in folders or not layers or min(layers) < player_layer(a):
            continue
        bad += 1
        print(f'player-classic/{rel}:{n}: {a or "(root)"} (layer {player_layer(a):g}) includes '
              f'{m.group(1)} of {", ".join(sorted(b or "(root)" for b in folders))} '
              f'(layer {min(layers):g})')

print(f'{bad} includes against the layering, {misplaced} folders off their layer', file=sys.stderr)
sys.exit(1 if bad or misplaced else 0)
