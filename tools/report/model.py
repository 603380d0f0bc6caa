"""Where a session's time went: the Timeline of plain lists that a device's
record or a recording gives alike (records.py reads them), its packets told
apart by their wire bytes, the program's pauses, its waits for the device
and for a person, and a rehearsal's outcome and shot captions from its
transcript. Nothing here draws (render.py)."""
import re

from records import TRANSCRIPT_LINE

# A gap of at least this long before one of the program's calls is a pause of
# the program's own; a gap that ends when a reply arrives is a wait for the device.
PAUSE_MS = 250
# The programs' own pauses, and the overshoot a busy PC adds to a pause, as
# the replay takes it: a gap of a recording that is none of them is time the
# program spent waiting for a person (a box, a question, a new Update Firmware).
PROGRAM_PAUSES_MS = {"brannic": (1000, 2000), "zelvane": (2000,), "": (1000, 2000)}


def overshoot_ms(pause_ms):
    return max(pause_ms / 10.0, 100.0)


def is_program_pause(program, gap_ms):
    return any(p - 20 <= gap_ms <= p + overshoot_ms(p) + 20 for p in PROGRAM_PAUSES_MS.get(program, PROGRAM_PAUSES_MS[""]))
class Timeline:
    """Where a session's time went, as plain lists of (time in ms, ...), from
    the device's record or from a recording alike."""

    def __init__(self):
        self.packets = []        # (ms, kind, detail, reply)
        self.calls = []          # (ms, text): the program's calls that tell a step, packets included
        self.bus = []            # (ms, text): the device leaving and coming on the bus
        self.erase_done = []     # ms of every end of a chip erase
        self.pauses = []         # (start ms, end ms)
        self.person = []         # (start ms, end ms): a recording's time waiting for a person
        self.waits = []          # (start ms, end ms): polls of an empty queue (recordings only)
        self.end_ms = 0.0


def detail_of(kind, data):
    """What a packet's bytes (hex) say beyond its kind, for the few that tell a step."""
    if kind == "fpga-mode":
        return {"0101C1": "held in reset", "0101C0": "released"}.get(data, "")
    if kind == "write-signature":
        # The signature's low byte goes first.
        return "signature " + data[4:6] + data[2:4]
    return ""


# What a write-half's detail says once its page is written.
PAGE_WRITTEN = re.compile(r"page (\d+) written, CRC ([0-9A-F]{4})")


class Packets:
    """Collects a session's packets into a Timeline, each with the replies it
    got, whichever source tells them: the page a write-half wrote (from the
    select-page before it) and its CRC (the last two bytes of the second
    half's reply, high byte first)."""

    def __init__(self, timeline, whole_replies):
        self.timeline = timeline
        self.whole_replies = whole_replies    # each reply in one piece (the record), or as read (a recording)
        self.page = None
        self.pending = None      # [ms, kind, detail, replies, second half]

    def sent(self, ms, kind, data):
        self.close()
        if kind == "select-page":
            self.page = int(data[2:4], 16) if len(data) >= 4 else None
        self.pending = [ms, kind, detail_of(kind, data), [], kind == "write-half" and data[2:4] == "01"]

    def replied(self, data):
        if self.pending and data not in ("", "-"):
            self.pending[3].append(data)

    def close(self):
        pending, self.pending = self.pending, None
        if not pending:
            return
        reply = " ".join(pending[3]) or "no reply"
        last = pending[3][-1] if pending[3] else ""
        if pending[1] == "write-half" and self.page is not None and pending[4] and \
                len(last) == (8 if self.whole_replies else 4):
            pending[2] = "page %d written, CRC %s" % (self.page, last[-4:])
        self.timeline.packets.append((pending[0], pending[1], pending[2], reply))


def timeline_of_record(entries):
    """The Timeline of the device's record, from its entries (records.read_record)."""
    timeline = Timeline()
    packets = Packets(timeline, True)
    program = []            # (ms, what, reply due ms): the program's own entries
    device = []             # ms of the device's own events
    for ms, word, fields in entries:
        timeline.end_ms = max(timeline.end_ms, ms)
        if word == "packet":
            packets.sent(ms, fields.get("kind", "-"), fields.get("bytes", "-"))
            packets.replied(fields.get("reply", "-"))
            due = fields.get("due", "-")
            program.append((ms, "write " + fields.get("kind", "-"), int(due) / 1000.0 if due.isdigit() else ms))
        elif word == "opened":
            program.append((ms, "open index %s -> handle %s" % (fields.get("index"), fields.get("handle")), ms))
        elif word == "closed":
            program.append((ms, "close h=%s" % fields.get("handle"), ms))
        elif word in ("on-bus", "off-bus"):
            device.append(ms)
            if ms > 0:
                text = "leaves the bus" if word == "off-bus" else "comes on the bus at index %s as %s (%s)" % (
                    fields.get("index"), serial_of(fields.get("serial", "-")), fields.get("mode"))
                timeline.bus.append((ms, text))
        elif word == "erase-finished":
            device.append(ms)
            timeline.erase_done.append(ms)
    packets.close()
    timeline.calls = [(ms, text) for ms, text, _ in program]
    # A gap between two of the program's entries is its own pause unless it
    # waited for a reply or for the device (an event of its own in the gap).
    for (before, _, due), (after, _, _) in zip(program, program[1:]):
        start = max([before, due] + [ms for ms in device if before <= ms <= after])
        if after - start >= PAUSE_MS:
            timeline.pauses.append((start, after))
    return timeline


def serial_of(data):
    """A serial as the record gives it (hex), as text in quotes."""
    try:
        return '"%s"' % bytes.fromhex(data).decode("latin-1")
    except ValueError:
        return '""'


BRANNIC_PACKETS = [
    (re.compile(r"^0101D5$"), "select-speed", ""),
    (re.compile(r"^0101C1$"), "fpga-mode", "held in reset"),
    (re.compile(r"^0101C0$"), "fpga-mode", "released"),
    (re.compile(r"^....E006$"), "write-enable", ""),
    (re.compile(r"^....E0C7$"), "chip-erase", ""),
    (re.compile(r"^....E005"), "read-status", ""),
    (re.compile(r"^....E702"), "page-program", ""),
]
ZELVANE_COMMANDS = {"00": "get-info", "01": "select-page", "02": "erase-page", "03": "write-half",
                    "05": "reset", "06": "set-keys", "07": "write-signature"}
ENTER_BOOTLOADER = "0016A8000015"


def packet_kind(program, data):
    """(kind, detail) of a packet by its bytes; ("packet", "") when unknown."""
    if program != "zelvane":
        for pattern, kind, detail in BRANNIC_PACKETS:
            if pattern.match(data):
                return kind, detail
    if data.startswith(ENTER_BOOTLOADER):
        return "enter-bootloader", ""
    if program != "brannic" and data[:2] in ZELVANE_COMMANDS:
        kind = ZELVANE_COMMANDS[data[:2]]
        return kind, ("signature " + data[2:6]) if kind == "write-signature" else ""
    return "packet", ""


def timeline_of_recording(notes, calls):
    """The Timeline the device's record would give, drawn from the program's side of the cable."""
    program = ""
    for note in notes:
        match = re.match(r"^note program (?:.*[\\/])?([^\\/]*?)(?:\.exe)?$", note, re.I)
        if match:
            program = match.group(1).lower()
    timeline = Timeline()
    timeline.end_ms = max(c.last_ms for c in calls)
    packets = Packets(timeline, False)
    left_bus = False
    last_string = None

    for call in calls:
        if call.op == "WriteDevice":
            data = call.args.get("bytes", "-")
            kind, _ = packet_kind(program, data)
            packets.sent(call.ms, kind, data)
            timeline.calls.append((call.ms, "write " + kind))
            if kind == "enter-bootloader":
                left_bus = True
        elif call.op == "ReadDevice":
            reply = call.results.get("bytes", "-")
            packets.replied(reply)
            timeline.calls.append((call.ms, "read " + reply))
        elif call.op == "QueryReceiveQueue":
            continue
        else:
            if call.op == "OpenDevice":
                timeline.calls.append((call.ms, "open index %s -> handle %s" % (call.args.get("index"), call.results.get("handle"))))
            elif call.op == "CloseDevice":
                timeline.calls.append((call.ms, "close h=%s" % call.args.get("handle")))
                if left_bus:
                    timeline.bus.append((call.ms, "leaves the bus"))
            elif call.op == "QueryDeviceString" and call.args.get("option") == "0" and call.status == 0:
                text = call.results.get("text")
                if left_bus and last_string is not None and text != last_string:
                    timeline.bus.append((call.ms, "comes on the bus as %s" % text))
                    left_bus = False
                last_string = text
                timeline.calls.append((call.ms, "string " + str(text)))
            else:
                timeline.calls.append((call.ms, call.op))
    packets.close()
    # The erase ends where the first packet after its status polls is sent.
    erasing = False
    for ms, kind, _, _ in timeline.packets:
        if kind == "chip-erase":
            erasing = True
        elif erasing and kind != "read-status":
            timeline.erase_done.append(ms)
            erasing = False
    # A long gap is the program's own pause when it lasts one of the
    # program's pauses (and a busy PC's overshoot); any other long gap, also
    # one in the middle of a wait, is the program waiting for a person, as far
    # as the trace shows it. The queue is asked right before and after a
    # pause too (after a reply, before a packet): a poll beside a gap does not
    # tell a wait. Two polls folded into one run are two moments: the query
    # after a reply and the one before the next packet, a pause or a box
    # between them.
    moments = sorted([m for c in calls
                      for m in ([(c.ms, c.ms), (c.last_ms, c.last_ms)] if c.count == 2 else [(c.ms, c.last_ms)])])
    for (_, before_last), (after, _) in zip(moments, moments[1:]):
        if after - before_last < PAUSE_MS:
            continue
        if is_program_pause(program, after - before_last):
            timeline.pauses.append((before_last, after))
        else:
            timeline.person.append((before_last, after))
    timeline.waits = [(c.ms, c.last_ms) for c in calls
                      if c.op == "QueryReceiveQueue" and c.results.get("waiting") == "0" and c.last_ms - c.ms >= 0]
    return timeline


def outcome(transcript):
    """(passed, the lines that say how it ended)."""
    failures = [l for l in transcript if "] FAIL: " in l]
    telling = []
    for line in transcript:
        match = TRANSCRIPT_LINE.match(line)
        text = match.group(2) if match else line
        if (text.startswith("box caption=") or text.startswith("program ended") or text.startswith("flash holds")
                or text.startswith("standard output:") or text.startswith("REHEARSAL") or " reads \"" in text
                or text.startswith("FAIL: ")):
            telling.append(text)
    ended = any(re.search(r"program ended with exit code 0$", l) for l in transcript)
    return ended and not failures, telling


def caption_of(name, transcript):
    """The shot's name in words, when it was taken and what was read in it."""
    stem = name[:-4]
    words = re.sub(r"^\d+-", "", stem).replace("-", " ")
    taken = ""
    read = []
    for line in transcript:
        match = TRANSCRIPT_LINE.match(line)
        if not match:
            continue
        at, text = match.groups()
        if text == "screenshot " + name:
            taken = at
        elif name in text and " reads \"" in text:
            read.append(re.sub(r" of %s reads" % re.escape(name), ":", text.split(" by its width")[0]))
        elif " status line drawn in %s " % name in text or " status line not drawn in %s " % name in text:
            read.append(text.split(" in %s" % name)[0].replace(" status", ""))
    # A line read by its text says more than that it was drawn.
    read = [r for r in read if not (r.endswith(" line drawn") and any(o.startswith(r.split()[0] + " line:") for o in read))]
    head = words.capitalize() + (" (at %s s)" % taken if taken else "")
    return head, read
