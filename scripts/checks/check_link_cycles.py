#!/usr/bin/env python3
"""Link-cycle check of the project's own targets.

Reads link_graph.txt, which the configure step writes into the build folder, and prints
every cycle among the targets (each strongly connected set once). It also reads the link
lines of build.ninja and prints any of the project's libraries that appears twice on one
line (stand-ins exempt). Exits 1 when it finds either.
Usage: check_link_cycles.py <build folder>
"""
import os
import re
import sys

build = sys.argv[1] if len(sys.argv) > 1 else '.'
graph = {}
for line in open(os.path.join(build, 'link_graph.txt')):
    name, _, deps = line.partition(':')
    graph[name.strip()] = deps.split()

# Tarjan's strongly connected components, iterative so deep graphs do not recurse.
index, low, on_stack, stack, comps = {}, {}, set(), [], []
counter = 0
for root in graph:
    if root in index:
        continue
    work = [(root, iter(graph.get(root, [])))]
    index[root] = low[root] = counter
    counter += 1
    stack.append(root)
    on_stack.add(root)
    while work:
        node, it = work[-1]
        advanced = False
        for nxt in it:
            if nxt not in graph:
                continue
            if nxt not in index:
                index[nxt] = low[nxt] = counter
                counter += 1
                stack.append(nxt)
                on_stack.add(nxt)
                work.append((nxt, iter(graph.get(nxt, []))))
                advanced = True
                break
            if nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if advanced:
            continue
        work.pop()
        if work:
            low[work[-1][0]] = min(low[work[-1][0]], low[node])
        if low[node] == index[node]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == node:
                    break
            if len(comp) > 1 or node in graph.get(node, []):
                comps.append(sorted(comp))

bad = 0
for comp in comps:
    bad += 1
    print('link cycle:', ' -> '.join(comp))

# Repeated libraries on one link line: CMake repeats a static library to resolve a cycle, or
# when a target lists it before a library that needs it. The stand-ins (macsim_*) are exempt:
# a test that drives a stand-in's controls names it after the code under test.
own = {name for name in graph if not name.startswith('macsim_')}
ninja = os.path.join(build, 'build.ninja')
if os.path.exists(ninja):
    target = None
    for line in open(ninja, errors='ignore'):
        m = re.match(r'build (\S+): CXX_EXECUTABLE_LINKER', line)
        if m:
            target = m.group(1)
        m = re.match(r'\s+LINK_LIBRARIES = (.*)', line)
        if m and target:
            seen = set()
            for item in m.group(1).split():
                lib = os.path.basename(item)
                stem = re.sub(r'^lib|\.a$', '', lib)
                if lib.endswith('.a') and stem in own:
                    if stem in seen:
                        bad += 1
                        print(f'{target}: {stem} twice on the link line')
                        break
                    seen.add(stem)
            target = None
print(f'{bad} link problems', file=sys.stderr)
sys.exit(1 if bad else 0)
