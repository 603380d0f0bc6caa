#!/usr/bin/env python3
"""Reads the mutation table; applies one mutation to a source tree.

  mutate.py TABLE list                 prints "name runner budget file" per mutation
  mutate.py TABLE apply NAME TREE      replaces `find` by `replace` in TREE/file
  mutate.py sync SOURCE COPY           makes COPY hold the files of SOURCE (but its build trees,
                                       outputs and .git): a file whose bytes differ is written
                                       anew, with the time of now, so that a build tree of the
                                       copy rebuilds it, also when it goes back to an older text

Exit status 1, with one line, when the table is malformed, the mutation is
unknown, or `find` does not occur exactly once in the file.
"""
import os
import shutil
import sys

KEYS = ("name", "runner", "budget", "file", "find", "replace")


def read_table(path):
    records, current = [], {}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                if current:
                    records.append(current)
                current = {}
                continue
            key, sep, value = line.partition(": ")
            if not sep or key not in KEYS or key in current:
                sys.exit(f"{path}:{number}: expected one of {', '.join(KEYS)} once per record, got {line!r}")
            current[key] = value
    if current:
        records.append(current)
    names = set()
    for record in records:
        missing = [key for key in KEYS if key not in record]
        if missing:
            sys.exit(f"{path}: mutation {record.get('name', '?')} lacks {', '.join(missing)}")
        if record["name"] in names:
            sys.exit(f"{path}: mutation {record['name']} given twice")
        if not record["budget"].isdigit() or not 1 <= int(record["budget"]) <= 500:
            sys.exit(f"{path}: mutation {record['name']}: budget must be 1 to 500 seeds")
        names.add(record["name"])
    return records


SKIPPED_AT_TOP = {"build", "out", ".git"}


def files_of(tree):
    found = set()
    for folder, folders, files in os.walk(tree):
        if folder == tree:
            folders[:] = [f for f in folders if f not in SKIPPED_AT_TOP]
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), tree))
    return found


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def sync(source, copy):
    wanted = files_of(source)
    for path in sorted(files_of(copy) - wanted):
        os.remove(os.path.join(copy, path))
    for path in sorted(wanted):
        src, dst = os.path.join(source, path), os.path.join(copy, path)
        if os.path.exists(dst) and same_bytes(src, dst):
            continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.exists(dst):
            os.remove(dst)
        shutil.copyfile(src, dst)
        shutil.copymode(src, dst)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "sync":
        sync(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    records = read_table(sys.argv[1])
    if sys.argv[2] == "list" and len(sys.argv) == 3:
        for r in records:
            print(r["name"], r["runner"], r["budget"], r["file"])
        return
    if sys.argv[2] != "apply" or len(sys.argv) != 5:
        sys.exit(__doc__)
    name, tree = sys.argv[3], sys.argv[4]
    record = next((r for r in records if r["name"] == name), None)
    if record is None:
        sys.exit(f"unknown mutation {name}")
    path = f"{tree}/{record['file']}"
    with open(path, encoding="utf-8") as source:
        text = source.read()
    found = text.count(record["find"])
    if found != 1:
        sys.exit(f"mutation {name}: its pattern occurs {found} times in {record['file']}, not once: "
                 f"{record['find']!r} (update the table with the code)")
    with open(path, "w", encoding="utf-8") as source:
        source.write(text.replace(record["find"], record["replace"]))


main()
