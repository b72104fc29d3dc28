#!/usr/bin/env python3
"""Lists the folder pairs of a source tree that include each other, directly or around a loop.

Usage: include-cycles.py ROOT. Includes are read as paths from ROOT ("camera/CameraLog.h"). Exits 1
when a folder reaches itself through the includes of other folders, naming the includes that start it.
"""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def main(root):
    edges = collections.defaultdict(set)
    examples = collections.defaultdict(list)
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.relpath(os.path.join(folder, name), root)
            source = os.path.dirname(path)
            with open(os.path.join(root, path), errors='ignore') as text:
                for line in text:
                    match = INCLUDE.match(line)
                    if not match or not os.path.isfile(os.path.join(root, match.group(1))):
                        continue
                    target = os.path.dirname(match.group(1))
                    if target != source:
                        edges[source].add(target)
                        examples[(source, target)].append(f'{path} -> {match.group(1)}')

    def reachable(start):
        seen, stack = set(), [start]
        while stack:
            for nxt in edges.get(stack.pop(), ()):
                if nxt not in seen:
                    seen.add(nxt)
                    stack.append(nxt)
        return seen

    cycles = [(a, b) for a in sorted(edges) for b in sorted(edges[a]) if a in reachable(b)]
    for a, b in cycles:
        print(f'{a or "."} -> {b or "."} closes a cycle: {"; ".join(examples[(a, b)][:3])}')
    return 1 if cycles else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
