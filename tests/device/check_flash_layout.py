#!/usr/bin/env python3
"""The microcontroller's flash layout that tools/dist/dist.py reads HEX text
with (its pages, the image's identity in its signature page), against
device/McuFlashLayout.h that the programs and the C++ tools are built with.

usage: check_flash_layout.py SOURCE_ROOT"""
import os
import re
import sys


# dist.py's name of each fact, and the header's.
MIRRORED = (
    ("PAGE_SIZE", "FlashPageSize"),
    ("PAGE_COUNT", "FlashPageCount"),
    ("DEVICE_CODE_OFFSET", "ImageDeviceCodeOffset"),
    ("VERSION_MAJOR_OFFSET", "ImageVersionMajorOffset"),
    ("VERSION_MINOR_OFFSET", "ImageVersionMinorOffset"),
)


def header_values(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    values = {}
    for name, number in re.findall(r"static const uint32_t (\w+) = (0x[0-9A-Fa-f]+|[0-9]+);", text):
        values[name] = int(number, 0)
    return values


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    root = argv[1]
    header = header_values(os.path.join(root, "device", "McuFlashLayout.h"))
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(root, "tools", "dist"))
    import dist

    problems = []
    for name in ("FlashPageSize", "FlashPageCount", "BootloaderPageCount", "LoadWindowFirst", "LoadWindowLast",
                 "ImageDeviceCodeOffset", "ImageVersionMajorOffset", "ImageVersionMinorOffset"):
        if name not in header:
            problems.append("device/McuFlashLayout.h: no literal value for %s" % name)
    for ours, theirs in MIRRORED:
        if not hasattr(dist, ours):
            problems.append("tools/dist/dist.py: no %s" % ours)
        elif theirs in header and getattr(dist, ours) != header[theirs]:
            problems.append("tools/dist/dist.py: %s is %d, device/McuFlashLayout.h's %s %d"
                            % (ours, getattr(dist, ours), theirs, header[theirs]))
    for problem in problems:
        print(problem)
    if not problems:
        print("flash layout: dist.py agrees with device/McuFlashLayout.h (%d pages of %d bytes, the identity at "
              "bytes %d to %d of the signature page)"
              % (header["FlashPageCount"], header["FlashPageSize"], header["ImageDeviceCodeOffset"],
                 header["ImageVersionMinorOffset"]))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
