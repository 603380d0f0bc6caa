"""How long an update takes, for the bundled operator's guide.

The figures come from the programs' fixed pauses and reply time-outs, the
number of packets the bundled image or firmware makes, and a device that
answers each packet in EXCHANGE_MS, with the flash work times below. The
plain guide (docs/operators-guide.txt) carries a marker line where dist puts
them (insert_timing); tests/release/check_timing.py holds them against the
virtual time of rehearsed updates.
"""

import math
import os
import re

# The programs' policies: every pause, time-out and bound, read from the one
# header of each program, so that no figure is written twice.
_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
_CONSTANT = re.compile(r"^static const uint32_t (\w+) = (\d+);", re.M)


def read_policy(relative_path):
    """The constants of a policy header, name to value."""
    with open(os.path.join(_ROOT, relative_path), encoding="utf-8") as header:
        found = dict((name, int(value)) for name, value in _CONSTANT.findall(header.read()))
    if not found:
        raise ValueError("no constants in %s" % relative_path)
    return found


BRANNIC_POLICY = read_policy(os.path.join("fpga", "BrannicPolicy.h"))
ZELVANE_POLICY = read_policy(os.path.join("mcu", "ZelvanePolicy.h"))

# A device that answers each packet this long after it was sent.
EXCHANGE_MS = 1
# What the PC's own calls add to each exchange, at most, as a share of it
# (the reply wait's pause between two queries, no longer than such a reply,
# ends about when the reply is in).
PC_SHARE = 0.10

# Brannic: the pauses before the speed selection, before the FPGA reset,
# before the erase, and after the write enable; the pause between two
# status polls of the erase; the packet size; its reply bound; how often
# the percentage is drawn (every 65th packet).
BRANNIC_PAUSES_MS = (BRANNIC_POLICY["StartPauseMs"] + BRANNIC_POLICY["SpeedSettlePauseMs"] +
                     BRANNIC_POLICY["ResetSettlePauseMs"] + BRANNIC_POLICY["WriteEnableSettleMs"])
ERASE_POLL_PAUSE_MS = BRANNIC_POLICY["StatusPollIntervalMs"]
CHUNK_BYTES = 32
BRANNIC_REPLY_TIMEOUT_MS = BRANNIC_POLICY["BrannicReplyBoundMs"]
PACKETS_PER_PERCENTAGE = 65
# The configuration flash's chip erase: what the kit's model of the unit
# takes, and the longest it is allowed before the erase is called hung.
CHIP_ERASE_MS = 8000
CHIP_ERASE_LONGEST_MS = 4 * CHIP_ERASE_MS

# Zelvane: the wait for the unit to come back in its bootloader; the reply
# bound; the microcontroller's flash work times in the kit's model of the
# unit (a page erase, the program time of a half page, of the signature).
ZELVANE_PAUSE_MS = ZELVANE_POLICY["ReenumerationPauseMs"]
ZELVANE_REPLY_TIMEOUT_MS = ZELVANE_POLICY["ZelvaneReplyBoundMs"]
PAGE_ERASE_MS = 10
HALF_PAGE_PROGRAM_MS = 2
SIGNATURE_PROGRAM_MS = 1

MARKER = "(A release bundle's copy of this guide gives its figures here.)"


def brannic(size, erase_ms=CHIP_ERASE_MS):
    """Brannic's figures for an image of `size` bytes, in milliseconds."""
    x = EXCHANGE_MS
    packets = -(-size // CHUNK_BYTES)
    # The status is read, then the pause; the read that finds the flash idle
    # is the first one at or after the erase's end.
    polls = max(0, math.ceil((erase_ms - x) / (ERASE_POLL_PAUSE_MS + x))) + 1
    erase = 2 * x + 3 + polls * (ERASE_POLL_PAUSE_MS + x)
    exchanges = 2 + 2 + polls + packets + 1  # speed, reset; write enable, erase; polls; pages; release
    whole = BRANNIC_PAUSES_MS + exchanges * x + polls * ERASE_POLL_PAUSE_MS
    return {
        "packets": packets,
        "erase_ms": erase,
        "write_ms": packets * x,
        "whole_ms": whole,
        "whole_most_ms": whole + math.ceil(exchanges * x * PC_SHARE),
        # Standing still longer than this is no longer slow but hung.
        "erase_hung_ms": CHIP_ERASE_LONGEST_MS + ERASE_POLL_PAUSE_MS + BRANNIC_REPLY_TIMEOUT_MS,
        "percentage_hung_ms": PACKETS_PER_PERCENTAGE * BRANNIC_REPLY_TIMEOUT_MS,
    }


def zelvane(pages):
    """Zelvane's figures for a firmware of `pages` used 512-byte pages, in milliseconds."""
    x = EXCHANGE_MS
    # Each page: select, erase, two halves, each awaited once per acknowledgement.
    page = x + (x + PAGE_ERASE_MS) + 2 * (x + HALF_PAGE_PROGRAM_MS)
    # Before: the bootloader request, the unit's information, the keys, the
    # signature page selected and erased; after: the signature, its read-back,
    # the keys cleared.
    before = x + x + x + x + (x + PAGE_ERASE_MS)
    after = (x + SIGNATURE_PROGRAM_MS) + x + x
    whole = ZELVANE_PAUSE_MS + before + pages * page + after
    # Every awaited reply, if each ran to its bound and was awaited once more
    # as an owed reply before the next packet: five before, seven a page
    # (select, erase, two acknowledgements a half, the page's CRC), three after.
    waits = 5 + pages * 7 + 3
    return {
        "whole_ms": whole,
        "whole_most_ms": whole + math.ceil((whole - ZELVANE_PAUSE_MS) * PC_SHARE),
        "hung_ms": ZELVANE_PAUSE_MS + waits * (ZELVANE_REPLY_TIMEOUT_MS + ZELVANE_POLICY["ZelvaneOwedReplyWaitMs"] + x),
    }


def seconds(ms):
    return "%.1f s" % (ms / 1000.0) if ms < 100000 else "%d s" % round(ms / 1000.0)


def figures_text(image_size, firmware_pages):
    """The figures of one bundle: Brannic's for an image of `image_size`
    bytes, Zelvane's for a firmware of `firmware_pages` pages; a program
    given None is left out, so that a bundle tells only its own program's."""
    rows = []
    if image_size is not None:
        b = brannic(image_size)
        rows += [
            ("Brannic, image of %d bytes (%d packets):" % (image_size, b["packets"]), ""),
            ("  the erase (\"Chip Erase started...\")", "about %s; hung after %s"
             % (seconds(b["erase_ms"]), seconds(b["erase_hung_ms"]))),
            ("  the writing (\"Flash write: ... %\")", "about %s; hung when the percentage"
             % seconds(b["write_ms"])),
            ("", "stands still for %s" % seconds(b["percentage_hung_ms"])),
            ("  the whole update", "about %s, at most %s" % (seconds(b["whole_ms"]), seconds(b["whole_most_ms"]))),
        ]
    if firmware_pages is not None:
        z = zelvane(firmware_pages)
        rows += [
            ("Zelvane, firmware of %d pages:" % firmware_pages, ""),
            ("  the whole update", "about %s, at most %s" % (seconds(z["whole_ms"]), seconds(z["whole_most_ms"]))),
            ("", "hung after %s" % seconds(z["hung_ms"])),
        ]
    lines = ["Figures for this bundle, counted from Update Firmware, for a unit that",
             "answers each packet in %d ms:" % EXCHANGE_MS, ""]
    for left, right in rows:
        lines.append(("%-40s%s" % (left, right)).rstrip())
    return lines


def insert_timing(guide, image_size, firmware_pages):
    """The guide (text, or UTF-8 bytes) with its marker line replaced by the
    figures (of one program when the other's input is None); its line ends
    and its type kept."""
    if isinstance(guide, bytes):
        return insert_timing(guide.decode("utf-8"), image_size, firmware_pages).encode("utf-8")
    newline = "\r\n" if "\r\n" in guide else "\n"
    lines = guide.split(newline)
    at = [i for i, line in enumerate(lines) if line.strip() == MARKER]
    if len(at) != 1:
        raise ValueError("the guide has %d timing marker lines, not one" % len(at))
    indent = lines[at[0]][:len(lines[at[0]]) - len(lines[at[0]].lstrip())]
    figures = [(indent + line) if line else "" for line in figures_text(image_size, firmware_pages)]
    return newline.join(lines[:at[0]] + figures + lines[at[0] + 1:])
