#!/usr/bin/env python3
"""Made-up inputs for the release tests, unlike the kit's samples.

usage:
  make_inputs.py image OUT [--size N]
      N pseudo-random bytes (default 3000), a stand-in for a real image
  make_inputs.py firmware OUT [--version MAJOR.MINOR] [--device-code CODE]
      Intel HEX of pages 9 to 20 and the device code's signature page,
      pseudo-random code, device code and version at bytes 507 to 509 of the
      signature page (default version 2.1, device code 0x83)
  make_inputs.py rewrite IN OUT [--record-size N] [--poke ADDRESS=VALUE]...
      the same used pages in records of N bytes, with bytes changed
"""

import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "dist"))
import dist  # noqa: E402  (its reading of HEX text, the flash layout)

SIGNATURE_PAGES = {0x81: 29, 0x82: 29, 0x83: 62, 0x84: 124}


def pseudo_random(seed, count):
    out = bytearray()
    state = seed
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(state >> 16 & 0xFF)
    return bytes(out)


def image_bytes(count):
    """SHA-256 in counter mode: quick also for 16 MiB."""
    blocks = (hashlib.sha256(b"made-up image %d" % i).digest() for i in range((count + 31) // 32))
    return b"".join(blocks)[:count]


def record(address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, 0]) + data
    return ":" + body.hex().upper() + "%02X" % (-sum(body) & 0xFF) + "\n"


def hex_text(runs, record_size=16):
    """runs: list of (address, bytes) -> HEX text with an end record."""
    text = ""
    for address, data in runs:
        for i in range(0, len(data), record_size):
            text += record(address + i, data[i:i + record_size])
    return text + ":00000001FF\n"


def options(argv, known):
    found = {}
    while argv:
        if argv[0] not in known or len(argv) < 2:
            raise SystemExit(__doc__)
        found.setdefault(argv[0], []).append(argv[1])
        argv = argv[2:]
    return found


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    command, rest = argv[0], argv[1:]
    size = dist.PAGE_SIZE
    if command == "image":
        given = options(rest[1:], ("--size",))
        with open(rest[0], "wb") as f:
            f.write(image_bytes(int(given.get("--size", ["3000"])[0])))
    elif command == "firmware":
        given = options(rest[1:], ("--version", "--device-code"))
        major, minor = (int(x) for x in given.get("--version", ["2.1"])[0].split("."))
        code = int(given.get("--device-code", ["0x83"])[0], 0)
        signature = SIGNATURE_PAGES[code] * size
        last = size - 16  # the page's last record, the identity in it
        tail = bytearray(b"\xff" * 16)
        tail[dist.DEVICE_CODE_OFFSET - last] = code
        tail[dist.VERSION_MAJOR_OFFSET - last] = major
        tail[dist.VERSION_MINOR_OFFSET - last] = minor
        text = hex_text([(9 * size, pseudo_random(0xF1A7, size * 12)),
                         (signature, pseudo_random(0xBEE, 16)), (signature + last, bytes(tail))])
        with open(rest[0], "w", newline="") as f:
            f.write(text)
    elif command == "rewrite" and len(rest) >= 2:
        given = options(rest[2:], ("--record-size", "--poke"))
        with open(rest[0], "rb") as f:
            pages = {page: bytearray(data) for page, data in dist.firmware_pages(f.read()).items()}
        for poke in given.get("--poke", []):
            address, value = (int(x, 0) for x in poke.split("="))
            pages.setdefault(address // size, bytearray(b"\xff" * size))[address % size] = value
        runs = [(page * size, bytes(pages[page])) for page in sorted(pages)]
        with open(rest[1], "w", newline="") as f:
            f.write(hex_text(runs, int(given.get("--record-size", ["16"])[0])))
    else:
        raise SystemExit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
