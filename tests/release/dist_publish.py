#!/usr/bin/env python3
"""How ./kit dist puts its bundles into the output folder: both zips and
SHA256SUMS, or, on any failure (a full disk, a file too large for the place,
a bundle of that name already there), nothing, with the folder as it was.
A full disk is met for real: each case runs in a child process whose file
size limit stops one of the writes.

usage: dist_publish.py ROOT WORK
"""

import hashlib
import os
import resource
import shutil
import sys

from release_checks import end_on_faults, faults

root, work = (os.path.abspath(a) for a in sys.argv[1:3])
sys.path.insert(0, os.path.join(root, "tools", "dist"))
import dist  # noqa: E402


def snapshot(folder):
    """Every entry below `folder`, hidden ones included, with its bytes."""
    if not os.path.exists(folder):
        return None
    found = {}
    for where, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(where, name), folder) + "/"] = None
        for name in files:
            with open(os.path.join(where, name), "rb") as f:
                found[os.path.relpath(os.path.join(where, name), folder)] = f.read()
    return found


def publish_limited(out, zips, limit):
    """dist.publish in a child whose files may grow to `limit` bytes at most."""
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read)
        try:
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
            reason = dist.publish(out, zips)
            os.write(write, ("ok" if reason is None else "no " + reason).encode())
        finally:
            os._exit(0)
    os.close(write)
    answer = b""
    while True:
        part = os.read(read, 4096)
        if not part:
            break
        answer += part
    os.close(read)
    os.waitpid(child, 0)
    return answer.decode()


OLDER = {"Brannic-0.9.0.zip": b"an older bundle\n",
         "SHA256SUMS": ("%s  Brannic-0.9.0.zip\n" % hashlib.sha256(b"an older bundle\n").hexdigest()).encode()}
SMALL, LARGE = ("Brannic-1.0.0-image-00000000.zip", b"B" * 1000), ("Zelvane-1.0.0-firmware-2.1-0.zip", b"Z" * 5000)

# name | output folder's parent made | older files in it | zips | file size limit | should succeed
cases = [
    ("both written into a new folder", False, {}, [SMALL, LARGE], None, True),
    ("both written beside older bundles", True, OLDER, [SMALL, LARGE], None, True),
    ("disk full at the second zip, new folder", False, {}, [SMALL, LARGE], 3000, False),
    ("disk full at the first zip, older bundles", True, OLDER, [LARGE, SMALL], 3000, False),
    ("disk full at the second zip, older bundles", True, OLDER, [SMALL, LARGE], 3000, False),
    ("disk full at SHA256SUMS", True, {"SHA256SUMS": "".join("%064x  Brannic-0.%d.zip\n" % (i, i) for i in range(60))
                                           .encode()}, [SMALL, ("Z.zip", b"Z")], 3000, False),
    ("a bundle of that name exists", True, {SMALL[0]: b"made before\n"}, [SMALL, LARGE], None, False),
]

shutil.rmtree(work, ignore_errors=True)
for number, (name, existing, older, zips, limit, succeeds) in enumerate(cases):
    out = os.path.join(work, "case-%d" % number, "out", "dist")
    if existing:
        os.makedirs(out)
        for entry, data in older.items():
            with open(os.path.join(out, entry), "wb") as f:
                f.write(data)
    before = snapshot(os.path.join(work, "case-%d" % number))
    answer = publish_limited(out, zips, limit)
    after = snapshot(os.path.join(work, "case-%d" % number))
    if succeeds:
        expected = dict(older)
        expected.update(zips)
        sums = {line.split("  ", 1)[1]: line.split("  ", 1)[0]
                for line in (after or {}).get(os.path.join("out", "dist", "SHA256SUMS"), b"").decode().splitlines()}
        want = {entry: hashlib.sha256(data).hexdigest() for entry, data in zips}
        want.update({e: l.split()[0] for e, l in ((l.split("  ")[1], l) for l in
                                                    older.get("SHA256SUMS", b"").decode().splitlines())})
        held = {k.split("/")[-1]: v for k, v in (after or {}).items() if v is not None and k.split("/")[-1] != "SHA256SUMS"}
        if answer != "ok":
            faults.append("%s: %s" % (name, answer))
        elif held != {k: v for k, v in expected.items() if k != "SHA256SUMS"}:
            faults.append("%s: the folder holds %s" % (name, sorted(held)))
        elif sums != want:
            faults.append("%s: SHA256SUMS gives %s" % (name, sums))
        elif any(k.split("/")[-1].startswith(".") for k in after):
            faults.append("%s: left %s" % (name, [k for k in after if "/." in "/" + k]))
        else:
            print("ok   %s" % name)
    else:
        if not answer.startswith("no ") or "\n" in answer:
            faults.append("%s: not refused in one line: %r" % (name, answer))
        elif after != before:
            changed = sorted(set(before or {}) ^ set(after or {})) or "the bytes of a file"
            faults.append("%s: refused (%s), but the folder changed: %s" % (name, answer[3:], changed))
        else:
            print("ok   %s: %s" % (name, answer[3:]))

end_on_faults()
shutil.rmtree(work)
