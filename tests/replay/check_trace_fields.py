#!/usr/bin/env python3
"""The fields of each operation's trace line that tests/replay/trace_inputs.py
reads recordings with, against the table of operations in
device/BridgeOperations.h that the recorder and the replay device are built
from: the same operations, the same words on each side of "->", in order.

usage: check_trace_fields.py SOURCE_ROOT"""
import os
import re
import sys


def header_fields(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    words = dict(re.findall(r'F\((Field\w+),\s*"([a-z-]+)",\s*Trace\w+\)', text))
    rows = re.findall(r"X\([0-9]+, (\w+), \w+, \"[a-z]+\", [0-9]+, \(.*?\), \(.*?\), \\\n"
                      r"\s*\(([\w, ]*)\), \(([\w, ]*)\)\)", text)

    def side(names):
        return tuple(words[name.strip()] for name in names.split(",") if name.strip())

    return {name: (side(arguments), side(results)) for name, arguments, results in rows}


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    root = argv[1]
    header = header_fields(os.path.join(root, "device", "BridgeOperations.h"))
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(root, "tests", "replay"))
    import trace_inputs
    if len(header) != 8:
        print("FAILED: %d operations read from BridgeOperations.h, eight expected" % len(header))
        return 1
    status = 0
    for name in sorted(set(header) | set(trace_inputs.OPERATIONS)):
        want, have = header.get(name), trace_inputs.OPERATIONS.get(name)
        if want != have:
            print("FAILED: %s: the table of operations gives %s, trace_inputs.py %s" % (name, want, have))
            status = 1
    if status == 0:
        print("trace_inputs.py reads each operation's fields as the table of operations gives them")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
