#!/usr/bin/env python3
"""Checks that the product folders include only folders below them.

The folders are the pipeline, and each is a library linking only to the ones
below it; an include of a folder above would compile (every library sees the
source root) and then tie the layers together. This test is what stops it.
Exit 0 when every include goes downward, else 1 with the offending lines.
"""
import os
import re
import sys

# Each folder and the folders it may include, besides itself and tzshaders/.
BELOW = {
    "platform": set(),
    "container": set(),
    "microcode": {"container"},
    "hlsl": {"microcode", "container"},
    "dxc": {"platform"},
    "batch": {"hlsl", "microcode", "container", "dxc", "platform"},
    "host": {"container", "platform"},
    "pack": {"batch", "hlsl", "microcode", "container", "dxc", "platform"},
    "driver": {"pack", "host", "batch", "hlsl", "microcode", "container", "dxc", "platform"},
    "include/tzshaders": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(include):
    first = include.split("/", 1)[0]
    if first == "tzshaders":
        return "include/tzshaders"
    return first if first in BELOW else None


def main(root):
    faults = []
    for folder, allowed in BELOW.items():
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            faults.append(f"{folder}: folder missing")
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = folder_of(match.group(1))
                    if target is None or target == folder or target == "include/tzshaders":
                        continue
                    if target not in allowed:
                        faults.append(f"{folder}/{name}:{number}: includes {match.group(1)} from {target}/, "
                                      f"which is not below {folder}/")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
