#!/usr/bin/env python3
"""Names the C++ sources of the given folders that no target compiles.

Usage: unbuilt-sources.py SOURCE_ROOT BUILD_DIR FOLDER... Source lists are explicit, so a file added
to a folder but not to its list would otherwise be left out silently (a test file never run). Reads
BUILD_DIR/compile_commands.json, and the batch files of unity builds it names, which include the
sources they compile; exits 1 when a .cpp of a FOLDER is compiled by none of them.
"""
import json
import os
import re
import sys

UNITY_INCLUDE = re.compile(r'^#include "(.+)"$')


def compiled_files(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        files = {os.path.realpath(entry["file"]) for entry in json.load(f)}
    for path in list(files):
        if re.fullmatch(r"unity_\d+_cxx\.cxx", os.path.basename(path)):
            with open(path, encoding="utf-8") as batch:
                for line in batch:
                    m = UNITY_INCLUDE.match(line.strip())
                    if m:
                        files.add(os.path.realpath(m.group(1)))
    return files


def main(root, build, folders):
    compiled = compiled_files(build)
    missing = []
    for folder in folders:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                path = os.path.join(dirpath, name)
                if name.endswith(".cpp") and os.path.realpath(path) not in compiled:
                    missing.append(os.path.relpath(path, root))
    for path in sorted(missing):
        print(f"not in any target's source list: {path}")
    return 1 if missing else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
