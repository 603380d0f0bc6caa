#!/usr/bin/env python3
"""report.py DEMO_DIR [--out FILE]
report.py --recording FILE [--out FILE]

The rehearsal report: one HTML page for the folder that `./kit demo` leaves
(out/demo/), with a section for each program folder in it (brannic/,
zelvane/): the outcome read from its transcript, its screenshots in order with
captions, and a timeline drawn from the device's record of where the time went.
The page is one file: screenshots are embedded as data: URIs and the timeline
is inline SVG, so it needs no network and no script to be seen.

The timeline is read from the record file (record.txt) the simulated device
writes in a fixed format (sim/README.md): with the device's time, every open,
close and packet with its kind, bytes and what became of it, the reply the
device gave (the page CRCs) and the device's own events (erase finished,
leaving and coming back on the bus). The device log beside it says the same
for people and is not read. A record that is not one is refused with its
line, one without a packet rather than drawn empty.

With --recording the same timeline is drawn from a recording of the
recording SiUSBXp.dll (the trace a technician sends back from a real unit):
its packets are told apart by their wire bytes, the program's pauses and its
waits for the device by the times of its calls (recorder/TraceFormat.h). The
page is FILE with .html for .txt unless --out names another file.

Writes DEMO_DIR/report.html unless --out names another file. An output that
is one of the files read (or the folder) is refused; the page is written to a
temporary file beside it and moved into place whole, so that a failed write
(a full disk, a size limit) leaves no page, or the old one, never half of
one. Every refusal and failure is one line. Exit status 0 when a report was
written, 1 when DEMO_DIR holds no program folder, a program folder has no
record with packets to draw, the recording cannot be read or the page
cannot be written, 2 on wrong arguments."""
import base64
import html
import os
import re
import sys
import tempfile

PROGRAMS = [
    ("brannic", "Brannic", "FPGA configuration flash update"),
    ("zelvane", "Zelvane", "Microcontroller firmware update"),
]

# ---------------------------------------------------------------- the timeline's model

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
# A wait for the device this long is drawn; shorter ones count in the total only.
WAIT_DRAWN_MS = 20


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


# ---------------------------------------------------------------- reading the device's record

class RecordError(Exception):
    pass


# The record file the simulated device writes (sim/README.md): its first
# line, then the time in microseconds, a word and its fields.
RECORD_HEADER = "sim-record 1"
RECORD_LINE = re.compile(r"^(\d+) ([a-z-]+(?: [a-z-]+)?)((?: [a-z]+=\S+)*)$")


def read_record(path):
    """The Timeline of the device's record; RecordError with the line when it is not one."""
    timeline = Timeline()
    packets = Packets(timeline, True)
    program = []            # (ms, what, reply due ms): the program's own entries
    device = []             # ms of the device's own events
    with open(path, "rb") as f:
        for number, binary in enumerate(f, 1):
            line = binary.decode("utf-8", errors="replace").rstrip("\n")
            if line == RECORD_HEADER:
                continue
            if number == 1:
                raise RecordError("%s: line 1: not a record of the simulated device" % path)
            match = RECORD_LINE.match(line)
            if not match:
                raise RecordError("%s: line %d: not a line of a record" % (path, number))
            ms = int(match.group(1)) / 1000.0
            word = match.group(2)
            fields = dict(w.split("=", 1) for w in match.group(3).split())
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


# ---------------------------------------------------------------- reading a recording

class RecordingError(Exception):
    pass


TRACE_HEADER = re.compile(r"^SiUSBXp-trace ([12])$")
CALL_LINE = re.compile(r"^call (\d+) (\d+) (\d+) ([A-Za-z]+)(.*?) -> (\d+)(.*)$")
POLLS_LINE = re.compile(r"^polls (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) QueryReceiveQueue(.*?) -> (\d+)(.*)$")
# How much of a recording is read at most: the recorder stops at 256 MiB.
MOST_RECORDING_BYTES = 257 << 20


class Call:
    """One call of a recording: its times in ms from the first call, its words."""

    def __init__(self, ms, last_ms, op, args, status, results, count=1):
        self.ms, self.last_ms, self.op, self.status, self.count = ms, last_ms, op, status, count
        self.args = dict(w.split("=", 1) for w in args.split() if "=" in w)
        self.results = dict(w.split("=", 1) for w in results.split() if "=" in w)


def read_recording(path):
    """(notes, calls, stopped) of a recording; RecordingError with the line when it is not one."""
    frequency = 0
    notes, raw, stopped = [], [], False
    read = 0
    with open(path, "rb") as f:
        for number, binary in enumerate(f, 1):
            read += len(binary)
            if read > MOST_RECORDING_BYTES:
                raise RecordingError("%s is larger than any recording (256 MiB)" % path)
            if not binary.endswith(b"\n") and number > 1:
                raise RecordingError("%s: line %d: cut short (the line has no end)" % (path, number))
            line = binary.decode("utf-8", errors="replace").rstrip("\n").rstrip("\r")
            if number == 1:
                if not TRACE_HEADER.match(line):
                    raise RecordingError("%s: line 1: not a SiUSBXp trace" % path)
                continue
            if line.startswith("note ") or line.startswith("missing "):
                notes.append(line)
                match = re.match(r"^note qpc-frequency (\d+)$", line)
                if match and int(match.group(1)) > 0:
                    frequency = int(match.group(1))
                continue
            if line.startswith("stopped"):
                stopped = True
                continue
            match = CALL_LINE.match(line)
            if match:
                tick, qpc = int(match.group(1)), int(match.group(2))
                raw.append((tick, qpc, tick, qpc, match.group(4), match.group(5), int(match.group(6)), match.group(7), 1))
                continue
            match = POLLS_LINE.match(line)
            if match:
                g = match.groups()
                raw.append((int(g[1]), int(g[2]), int(g[3]), int(g[4]), "QueryReceiveQueue", g[6], int(g[7]), g[8],
                            int(g[0])))
                continue
            raise RecordingError("%s: line %d: not a line of a recording" % (path, number))
    if read == 0:
        raise RecordingError("%s: line 1: not a SiUSBXp trace" % path)
    if not raw:
        raise RecordingError("%s holds no call" % path)
    first_tick, first_qpc = raw[0][0], raw[0][1]

    def ms_of(tick, qpc):
        if frequency and qpc >= first_qpc:
            return (qpc - first_qpc) * 1000.0 / frequency
        return float((tick - first_tick) & 0xFFFFFFFF)

    calls = [Call(ms_of(t, q), ms_of(lt, lq), op, args, status, results, count)
             for t, q, lt, lq, op, args, status, results, count in raw]
    return notes, calls, stopped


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
    # A gap between two calls with no poll in it is the program's own pause
    # when it lasts one of the program's pauses (and a busy PC's overshoot);
    # any other long gap, also one in the middle of a wait, is the program
    # waiting for a person, as far as the trace shows it.
    moments = sorted([(c.ms, c.last_ms, c.op == "QueryReceiveQueue") for c in calls])
    for (_, before_last, _), (after, _, polled) in zip(moments, moments[1:]):
        if after - before_last < PAUSE_MS:
            continue
        if not polled and is_program_pause(program, after - before_last):
            timeline.pauses.append((before_last, after))
        else:
            timeline.person.append((before_last, after))
    timeline.waits = [(c.ms, c.last_ms) for c in calls
                      if c.op == "QueryReceiveQueue" and c.results.get("waiting") == "0" and c.last_ms - c.ms >= 0]
    return timeline


# ---------------------------------------------------------------- lanes of the timeline

class Lane:
    """One row of the timeline: marks at points, spans, or a progress curve."""

    def __init__(self, label, colour):
        self.label = label
        self.colour = colour
        self.marks = []          # (ms, tooltip, caption or "")
        self.spans = []          # (start ms, end ms, tooltip, caption or "")
        self.curve = []          # (ms, share done 0..1), for a progress lane
        self.note = ""           # shown after the label, e.g. a count
        self.total_ms = 0.0      # the time it stands for, when its spans do not show it all


def lanes_of(timeline):
    lanes = []
    by_kind = {}

    def lane(label, colour):
        if label not in by_kind:
            by_kind[label] = Lane(label, colour)
            lanes.append(by_kind[label])
        return by_kind[label]

    pauses = lane("pauses", "#9e9e9e")
    for start, end in timeline.pauses:
        pauses.spans.append((start, end, "pause of %.0f ms" % (end - start),
                             "%.1f s" % ((end - start) / 1000) if end - start >= 900 else ""))
    pauses.note = "%d, %s in all" % (len(timeline.pauses), seconds(sum(e - s for s, e in timeline.pauses)))

    if timeline.person:
        person = lane("waits for a person", "#fdbf6f")
        for start, end in timeline.person:
            person.spans.append((start, end, "the program waited %.0f ms for a person (a box, a question, "
                                 "a new Update Firmware)" % (end - start),
                                 "%.1f s" % ((end - start) / 1000) if end - start >= 900 else ""))
        person.note = "%d, %s in all" % (len(timeline.person), seconds(sum(e - s for s, e in timeline.person)))

    if timeline.waits:
        waits = lane("waits for the device", "#bdbdbd")
        for start, end in timeline.waits:
            if end - start >= WAIT_DRAWN_MS:
                waits.spans.append((start, end, "queue empty for %.1f ms" % (end - start), ""))
        waits.total_ms = sum(e - s for s, e in timeline.waits)
        waits.note = "%s in all, %d waits" % (seconds(waits.total_ms), len(timeline.waits))

    bus = lane("re-enumeration", "#6a3d9a")
    off_since = None
    for ms, text in timeline.bus:
        if text.startswith("leaves"):
            off_since = ms
        elif off_since is not None:
            bus.spans.append((off_since, ms, "off the bus %.0f ms, then %s" % (ms - off_since, text),
                              "re-enumerating " + seconds(ms - off_since)))
            off_since = None
    handles = lane("open / close", "#6a3d9a")
    for ms, text in timeline.calls:
        if text.startswith("open ") or text.startswith("close "):
            handles.marks.append((ms, "%.3f ms  %s" % (ms, text), text.split(" ")[0]))

    page_programs = []
    erase_starts = []
    for ms, kind, detail, reply in timeline.packets:
        tooltip = "%.3f ms  %s%s -> %s" % (ms, kind, ": " + detail if detail else "", reply)
        if kind == "page-program":
            page_programs.append(ms)
            continue
        if kind == "write-half":
            written = PAGE_WRITTEN.search(detail)
            if written:
                pages = lane("page writes, CRC", "#e31a1c")
                pages.marks.append((ms, tooltip, "%s:%s" % written.groups()))
            continue
        this = lane(kind, COLOURS.get(kind, "#1f78b4"))
        if kind == "chip-erase":
            erase_starts.append(ms)
        this.marks.append((ms, tooltip, short_caption(kind, detail)))

    if erase_starts:
        erase = by_kind["chip-erase"]
        for start in erase_starts:
            done = [ms for ms in timeline.erase_done if ms >= start]
            end = done[0] if done else timeline.end_ms
            erase.spans.append((start, end, "chip erase busy for %.0f ms" % (end - start),
                                "busy " + seconds(end - start)))
    if page_programs:
        curve = lane("page programs", "#33a02c")
        for n, ms in enumerate(page_programs, 1):
            curve.curve.append((ms, n / len(page_programs)))
        curve.note = "%d in %s" % (len(page_programs), seconds(page_programs[-1] - page_programs[0]))
    if "chip-erase" in by_kind and "read-status" in by_kind:
        by_kind["chip-erase"].note = "%d, polled by %d read-status" % (len(erase_starts), len(by_kind["read-status"].marks))
    for this in lanes:
        if not this.note and this.marks:
            this.note = str(len(this.marks))
    return [l for l in lanes if l.marks or l.spans or l.curve or l.total_ms]


COLOURS = {
    "select-speed": "#ff7f00", "fpga-mode": "#b15928", "write-enable": "#1f78b4",
    "chip-erase": "#fb9a99", "read-status": "#a6cee3", "enter-bootloader": "#b15928",
    "get-info": "#1f78b4", "set-keys": "#ff7f00", "select-page": "#a6cee3",
    "erase-page": "#fb9a99", "write-signature": "#e31a1c", "reset": "#6a3d9a",
}


def seconds(ms):
    """A duration for people: seconds with one decimal, or milliseconds under one second."""
    return "%.1f s" % (ms / 1000) if ms >= 1000 else "%.0f ms" % ms


def short_caption(kind, detail):
    """What a mark says under it, for the few packets that tell a step."""
    if kind == "fpga-mode":
        return "released" if "released" in detail else "held in reset" if "reset" in detail else detail
    if kind == "write-signature":
        match = re.search(r"signature ([0-9A-F]{4})", detail)
        return "signature " + match.group(1) if match else "signature"
    if kind in ("select-speed", "write-enable", "enter-bootloader", "get-info", "set-keys", "reset"):
        return kind
    return ""


# ---------------------------------------------------------------- drawing it

WIDTH = 1000
LABEL_W = 190
PLOT_W = WIDTH - LABEL_W - 20
ROW_H = 30
CURVE_H = 90


def caption_svg(x, y, text):
    """A caption beside a mark, to its left near the right end of the plot."""
    anchor = ' text-anchor="end"' if x > WIDTH - 80 else ""
    return '<text x="%.1f" y="%d" class="caption"%s>%s</text>' % (x + (-2 if anchor else 2), y, anchor, html.escape(text))


def svg_timeline(lanes, start_ms, end_ms):
    """The lanes between start_ms and end_ms, drawn to the page's width."""
    end_ms = max(end_ms, start_ms + 1.0)
    x = lambda ms: LABEL_W + PLOT_W * (min(max(ms, start_ms), end_ms) - start_ms) / (end_ms - start_ms)
    inside = lambda ms: start_ms <= ms <= end_ms
    parts = []
    y = 24
    for lane in lanes:
        height = CURVE_H if lane.curve else ROW_H
        label = html.escape(lane.label)
        parts.append('<text x="6" y="%d" class="label">%s</text>' % (y + 14, label))
        if lane.note:
            parts.append('<text x="6" y="%d" class="note">%s</text>' % (y + 26, html.escape(lane.note)))
        parts.append('<line x1="%d" y1="%d" x2="%d" y2="%d" class="rule"/>' % (LABEL_W, y + height, WIDTH - 20, y + height))
        for start, end, tooltip, caption in lane.spans:
            if end < start_ms or start > end_ms:
                continue
            parts.append('<rect x="%.1f" y="%d" width="%.1f" height="%d" fill="%s"><title>%s</title></rect>'
                         % (x(start), y + 6, max(x(end) - x(start) - 1, 1.5), 12, lane.colour, html.escape(tooltip)))
            if caption and x(end) - x(start) >= 6 * len(caption):
                parts.append(caption_svg(x(start), y + 28, caption))
        last_caption_x = -1000.0
        for ms, tooltip, caption in lane.marks:
            if not inside(ms):
                continue
            parts.append('<rect x="%.1f" y="%d" width="2" height="14" fill="%s"><title>%s</title></rect>'
                         % (x(ms) - 1, y + 5, lane.colour, html.escape(tooltip)))
            left = x(ms) - (6 * len(caption) if x(ms) > WIDTH - 80 else 0)
            if caption and left - last_caption_x > 70:
                parts.append(caption_svg(x(ms), y + 28, caption))
                last_caption_x = x(ms)
        if lane.curve:
            shown = [(ms, share) for ms, share in lane.curve if inside(ms)]
            points = " ".join("%.1f,%.1f" % (x(ms), y + height - 4 - (height - 12) * share) for ms, share in thin(shown))
            parts.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2.5"><title>%s</title></polyline>'
                         % (points, lane.colour, html.escape(lane.label + ": " + lane.note)))
            parts.append('<text x="%d" y="%d" class="note">100%%</text>' % (LABEL_W - 30, y + 12))
            parts.append('<text x="%d" y="%d" class="note">0%%</text>' % (LABEL_W - 20, y + height - 2))
        y += height + 8
    axis = ['<line x1="%d" y1="%d" x2="%d" y2="%d" class="axis"/>' % (LABEL_W, y, WIDTH - 20, y)]
    step = tick_step(end_ms - start_ms)
    t = start_ms - start_ms % step
    while t <= end_ms:
        if t >= start_ms:
            axis.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" class="grid"/>' % (x(t), 16, x(t), y + 4))
            axis.append('<text x="%.1f" y="%d" class="tick">%g s</text>' % (x(t) - 6, y + 18, t / 1000))
        t += step
    height = y + 28
    return ('<svg width="%d" height="%d" viewBox="0 0 %d %d" class="timeline">'
            % (WIDTH, height, WIDTH, height) + "".join(axis) + "".join(parts) + "</svg>")


def thin(curve, most=600):
    """At most `most` points of a long curve, keeping the first and the last."""
    if len(curve) <= most:
        return curve
    stride = len(curve) / (most - 1)
    return [curve[int(i * stride)] for i in range(most - 1)] + [curve[-1]]


def tick_step(end_ms):
    for step in (100, 200, 500, 1000, 2000, 5000, 10000, 20000, 60000):
        if end_ms / step <= 12:
            return step
    return 120000


# ---------------------------------------------------------------- the transcript and the shots

TRANSCRIPT_LINE = re.compile(r"^\[\s*([0-9.]+)\] (.*)$")


def read_transcript(path):
    lines = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                lines.append(line.rstrip("\n"))
    return lines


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


def shots_of(folder):
    names = [n for n in os.listdir(folder) if n.endswith(".png")]
    def order(name):
        match = re.match(r"^(\d+)", name)
        return (int(match.group(1)) if match else 1 << 30, name)
    return sorted(names, key=order)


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


def data_uri(path):
    with open(path, "rb") as f:
        return "data:image/png;base64," + base64.b64encode(f.read()).decode("ascii")


# ---------------------------------------------------------------- the page

STYLE = """
body { font-family: sans-serif; margin: 24px; color: #222; max-width: 1070px; }
h1 { font-size: 22px; } h2 { font-size: 19px; margin-top: 36px; border-bottom: 1px solid #ccc; }
.warning { background: #fff3cd; border: 1px solid #e0c060; padding: 8px 12px; }
.passed { color: #1a7f37; font-weight: bold; } .failed { color: #c62828; font-weight: bold; }
.shots { display: flex; flex-wrap: wrap; gap: 12px; }
figure { margin: 0; width: 510px; }
figure img { width: 510px; height: 400px; object-fit: none; object-position: 0 0; border: 1px solid #999; }
figcaption { font-size: 13px; } figcaption ul { margin: 2px 0 0 16px; padding: 0; }
.timeline text { font-family: sans-serif; } .label { font-size: 13px; } .note { font-size: 10px; fill: #666; }
.caption { font-size: 10px; fill: #333; } .tick { font-size: 11px; fill: #444; }
.rule { stroke: #eee; } .axis { stroke: #444; } .grid { stroke: #ddd; stroke-dasharray: 2 3; }
.crcs { display: flex; flex-wrap: wrap; gap: 4px; font-size: 12px; font-family: monospace; }
.crcs span { border: 1px solid #ddd; padding: 1px 6px; width: 100px; }
table { border-collapse: collapse; font-size: 13px; } td, th { border: 1px solid #ccc; padding: 2px 8px; text-align: left; }
pre { font-size: 12px; background: #f6f6f6; padding: 8px; overflow-x: auto; }
"""


def section(folder, name, title):
    record_path = os.path.join(folder, "record.txt")
    if not os.path.exists(record_path):
        return None, "%s has no record.txt" % folder
    transcript = read_transcript(os.path.join(folder, "transcript.txt"))
    try:
        timeline = read_record(record_path)
    except RecordError as error:
        return None, str(error)
    if not timeline.packets:
        return None, "%s holds no packet" % record_path
    lanes = lanes_of(timeline)
    passed, telling = outcome(transcript)
    out = ['<h2 id="%s">%s: %s</h2>' % (name.lower(), html.escape(name), html.escape(title))]
    out.append('<p>Outcome: <span class="%s">%s</span></p><ul>' % (("passed", "rehearsal passed") if passed else ("failed", "rehearsal FAILED")))
    out += ["<li>%s</li>" % html.escape(t) for t in telling]
    out.append("</ul>")
    out.append('<h3>Screenshots</h3><div class="shots">')
    for shot in shots_of(folder):
        head, read = caption_of(shot, transcript)
        # Shown as taken, its top-left corner where the program's window and
        # boxes are; the link opens the whole screen beside the report.
        out.append('<figure><a href="%s/%s"><img src="%s" alt="%s"></a><figcaption><b>%s</b>'
                   % (html.escape(os.path.basename(folder)), html.escape(shot), data_uri(os.path.join(folder, shot)),
                      html.escape(shot), html.escape(head)))
        if read:
            out.append("<ul>%s</ul>" % "".join("<li>%s</li>" % html.escape(r) for r in read))
        out.append("</figcaption></figure>")
    out.append("</div>")
    out += time_sections(lanes, timeline.end_ms, "device time")
    out.append("<details><summary>Transcript</summary><pre>%s</pre></details>" % html.escape("\n".join(transcript)))
    return "\n".join(out), ""


def time_sections(lanes, end_ms, clock):
    """Where the time went, as measured by `clock`: the timeline, the steps
    before the page programs when these take most of the time, the table of
    steps and the page writes with their CRCs."""
    out = ["<h3>Where the time went (%s, %.1f s)</h3>" % (clock, end_ms / 1000)]
    out.append(svg_timeline(lanes, 0.0, end_ms))
    # When the page programs take most of the time, the steps before them get
    # a timeline of their own, up to the first page program.
    curve = [l for l in lanes if l.curve]
    if curve and curve[0].curve[0][0] > 0 and end_ms - curve[0].curve[0][0] > end_ms / 2:
        first = curve[0].curve[0][0]
        out.append("<h3>Up to the first page program (%.1f s)</h3>" % (first / 1000))
        out.append(svg_timeline([l for l in lanes if not l.curve], 0.0, first * 1.02))
    out.append(summary_table(lanes))
    pages = [m for l in lanes if l.label == "page writes, CRC" for m in l.marks]
    if pages:
        out.append("<h3>Page writes with their CRCs (%d pages)</h3><div class=\"crcs\">" % len(pages))
        for ms, _, caption in pages:
            page, crc = caption.split(":")
            out.append('<span title="%.3f ms">page %s <b>%s</b></span>' % (ms, page, crc))
        out.append("</div>")
    return out


def summary_table(lanes):
    rows = []
    for lane in lanes:
        spans = lane.total_ms or sum(end - start for start, end, _, _ in lane.spans)
        if lane.curve:
            spans = lane.curve[-1][0] - lane.curve[0][0]
        elif lane.label == "page writes, CRC" and lane.marks:
            spans = lane.marks[-1][0] - lane.marks[0][0]
        if spans:
            rows.append("<tr><td>%s</td><td>%s</td><td>%s</td></tr>" % (html.escape(lane.label), seconds(spans), html.escape(lane.note)))
    return "<table><tr><th>step</th><th>time</th><th>how many</th></tr>%s</table>" % "".join(rows) if rows else ""


def recording_section(path):
    """The page's section for a recording, or raises RecordingError."""
    notes, calls, stopped = read_recording(path)
    timeline = timeline_of_recording(notes, calls)
    if not timeline.packets:
        raise RecordingError("%s holds no packet this report can read" % path)
    lanes = lanes_of(timeline)
    total = sum(c.count for c in calls)
    out = ['<h2 id="recording">Recording: %s</h2>' % html.escape(os.path.basename(path))]
    out.append("<ul>%s</ul>" % "".join("<li>%s</li>" % html.escape(n) for n in notes))
    out.append("<p>%d library calls in %d lines, %d packets%s.</p>"
               % (total, len(calls), len(timeline.packets),
                  "; <b>the recording stopped at its size limit</b>" if stopped else ""))
    out += time_sections(lanes, timeline.end_ms, "the program's time")
    return "\n".join(out)


def same_file(a, b):
    """Do the two paths name one file (or folder), by the file system?"""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


def output_problem(out_path, inputs):
    """Why the page cannot go to out_path, or "" when it can."""
    if os.path.isdir(out_path):
        return "--out %s is a folder, not a file" % out_path
    for path in inputs:
        if os.path.exists(out_path) and same_file(out_path, path):
            return "--out %s is one of the files the report reads" % out_path
    folder = os.path.dirname(os.path.abspath(out_path))
    if not os.path.isdir(folder):
        return "--out %s: no folder %s" % (out_path, folder)
    return ""


def inputs_of(demo):
    """Every file the report reads from a demo folder, and the folders."""
    paths = [demo]
    for folder_name, _, _ in PROGRAMS:
        folder = os.path.join(demo, folder_name)
        if not os.path.isdir(folder):
            continue
        paths += [folder, os.path.join(folder, "record.txt"), os.path.join(folder, "transcript.txt")]
        paths += [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".png")]
    return paths


def write_whole(out_path, text):
    """The page into a temporary file beside out_path, moved into place when whole."""
    folder = os.path.dirname(os.path.abspath(out_path))
    handle, temporary = tempfile.mkstemp(prefix=".report-", suffix=".partial", dir=folder)
    try:
        # The page gets the permissions any new file gets, not the temporary's.
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)
        with os.fdopen(handle, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, out_path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def page_of(title, warning, sections):
    page = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8"><title>%s</title>' % title,
            "<style>%s</style></head><body>" % STYLE,
            "<h1>%s</h1>" % title]
    if warning:
        page.append('<p class="warning">%s</p>' % warning)
    page += sections
    page.append("</body></html>")
    return "\n".join(page) + "\n"


USAGE = "usage: report.py DEMO_DIR [--out FILE] | report.py --recording FILE [--out FILE]"


def main(argv):
    args = argv[1:]
    out_path = None
    recording = None
    rest = []
    while args:
        if args[0] in ("--out", "--recording") and len(args) >= 2 and args[1] and not args[1].startswith("-"):
            if (out_path if args[0] == "--out" else recording) is not None:
                print(USAGE, file=sys.stderr)
                return 2
            if args[0] == "--out":
                out_path = args[1]
            else:
                recording = args[1]
            args = args[2:]
        else:
            rest.append(args[0])
            args = args[1:]
    if recording is not None:
        if rest:
            print(USAGE, file=sys.stderr)
            return 2
        return report_recording(recording, out_path)
    if len(rest) != 1 or rest[0].startswith("-"):
        print(USAGE, file=sys.stderr)
        return 2
    demo = rest[0]
    out_path = out_path or os.path.join(demo, "report.html")
    problem = output_problem(out_path, inputs_of(demo))
    if problem:
        print("report: " + problem, file=sys.stderr)
        return 2
    sections = []
    for folder_name, name, title in PROGRAMS:
        folder = os.path.join(demo, folder_name)
        if not os.path.isdir(folder):
            continue
        text, why = section(folder, name, title)
        if text is None:
            print("report: " + why, file=sys.stderr)
            return 1
        sections.append(text)
    if not sections:
        print("report: %s holds neither brannic/ nor zelvane/" % demo, file=sys.stderr)
        return 1
    page = page_of("Rehearsal report",
                   "A rehearsal with made-up inputs against the simulated device; never for a real unit.", sections)
    return finish(out_path, page)


def quoted(text):
    """A name as the kit quotes it: in double quotes, control characters escaped."""
    out = []
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}.get(c, "\\x%02X" % ord(c)))
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def report_recording(recording, out_path):
    if not os.path.isfile(recording) or not os.access(recording, os.R_OK):
        print("report: cannot read the recording %s" % quoted(recording), file=sys.stderr)
        return 2
    if out_path is None:
        out_path = (recording[:-4] if recording.lower().endswith(".txt") else recording) + ".html"
    problem = output_problem(out_path, [recording])
    if problem:
        print("report: " + problem, file=sys.stderr)
        return 2
    try:
        text = recording_section(recording)
    except RecordingError as error:
        print("report: %s" % error, file=sys.stderr)
        return 1
    return finish(out_path, page_of("Recording report", "", [text]))


def finish(out_path, page):
    try:
        write_whole(out_path, page)
    except OSError as error:
        print("report: cannot write %s: %s (nothing written)" % (out_path, error.strerror or error), file=sys.stderr)
        return 1
    print("report written: " + out_path)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except KeyboardInterrupt:
        print("report: interrupted (nothing written)", file=sys.stderr)
        sys.exit(1)
    except Exception as error:  # one line, never a traceback
        print("report: %s: %s" % (type(error).__name__, error), file=sys.stderr)
        sys.exit(1)
