#!/usr/bin/env python3
"""The bundled guide's time figures against rehearsed updates.

usage: check_timing.py ROOT BRANNIC_DURATION ZELVANE_DURATION FIRMWARE_HEX

Runs whole updates natively against the simulated device (1 ms replies, the
kit's flash times) and prints each one's virtual duration beside the figures
tools/dist/timing.py gives for it: the duration must lie between "about" and
"at most", and short of the point where the guide calls the update hung.
Then checks that the dist step puts the figures into the guide at its marker.
"""

import os
import subprocess
import sys

SIZES = [1, 32, 33, 4096, 65536, (1 << 20) + 5, 4 << 20]


def duration(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise SystemExit("check_timing: %s failed: %s" % (" ".join(command), result.stderr.strip()))
    return int(result.stdout.strip())


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    root, brannic_run, zelvane_run, firmware_hex = argv
    sys.path.insert(0, os.path.join(root, "tools", "dist"))
    import dist
    import timing

    faults = []
    print("%-28s %10s %10s %10s" % ("rehearsal", "measured", "about", "at most"))
    for size in SIZES:
        measured = duration([brannic_run, str(size)])
        figures = timing.brannic(size)
        print("%-28s %8d ms %8d ms %8d ms" % ("Brannic, %d bytes" % size, measured, figures["whole_ms"],
                                             figures["whole_most_ms"]))
        if not figures["whole_ms"] <= measured <= figures["whole_most_ms"]:
            faults.append("Brannic, %d bytes: %d ms is outside %d..%d ms"
                          % (size, measured, figures["whole_ms"], figures["whole_most_ms"]))
        if figures["erase_ms"] >= figures["erase_hung_ms"]:
            faults.append("Brannic: the erase is called hung before it is expected to end")
    with open(firmware_hex, "rb") as f:
        pages = len(dist.firmware_pages(f.read()))
    measured = duration([zelvane_run])
    figures = timing.zelvane(pages)
    print("%-28s %8d ms %8d ms %8d ms" % ("Zelvane, %d pages" % pages, measured, figures["whole_ms"],
                                         figures["whole_most_ms"]))
    if not figures["whole_ms"] <= measured <= figures["whole_most_ms"]:
        faults.append("Zelvane, %d pages: %d ms is outside %d..%d ms"
                      % (pages, measured, figures["whole_ms"], figures["whole_most_ms"]))
    if measured >= figures["hung_ms"]:
        faults.append("Zelvane: a good update lasts past the point the guide calls hung")

    # The marker is in the plain guide once, and the bundled guide has the figures there.
    with open(os.path.join(root, "docs", "operators-guide.txt"), encoding="utf-8") as f:
        guide = f.read()
    bundled = timing.insert_timing(guide.replace("\n", "\r\n"), (1 << 20) + 5, pages)
    if timing.MARKER in bundled or "about %s" % timing.seconds(timing.brannic((1 << 20) + 5)["whole_ms"]) not in bundled:
        faults.append("the bundled guide does not carry the figures in place of the marker")
    if bundled.replace("\r\n", "\n").count("\n") <= guide.count("\n"):
        faults.append("the figures added no lines to the guide")

    for fault in faults:
        print("check_timing: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
