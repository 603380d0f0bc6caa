#!/usr/bin/env python3
"""make_release_firmware.py OUTPUT.hex: writes ReleaseFirmware.hex, the
made-up "released" firmware of the recorded release-style Zelvane session:
device code 0x83 (signature page 62), version 2.1, pages 9 to 12 and 62 of
pseudo-random bytes from a fixed seed, in 16-byte records with LF line ends.
Neither the kit's sample nor the small firmware: a trace of a Zelvane that
carries it replays only with --firmware. Never for a real unit."""
import random
import sys

PAGE = 512
DEVICE_CODE, MAJOR, MINOR = 0x83, 2, 1
SIGNATURE_PAGE = 62
PAGES = [9, 10, 11, 12, SIGNATURE_PAGE]


def record(address, kind, data):
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + data
    return ":%s%02X\n" % (body.hex().upper(), -sum(body) & 0xFF)


def main(argv):
    if len(argv) != 2:
        print(__doc__.splitlines()[0], file=sys.stderr)
        return 2
    rng = random.Random(2027)
    lines = []
    for page in PAGES:
        data = bytearray(rng.randrange(256) for _ in range(PAGE))
        if page == SIGNATURE_PAGE:
            data[507:512] = bytes([DEVICE_CODE, MAJOR, MINOR, 0xFF, 0xFF])
        for at in range(0, PAGE, 16):
            lines.append(record(page * PAGE + at, 0, bytes(data[at:at + 16])))
    lines.append(record(0, 1, b""))
    with open(argv[1], "w", newline="\n") as f:
        f.write("".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
