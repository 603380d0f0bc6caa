#!/usr/bin/env python3
"""report_parts.py ROOT WORKDIR: the report's three parts each on its own:
records.py given small files, model.py given hand-made entries and calls
(plain records, no file), render.py given a hand-made Timeline. Prints a line
per check; exit status 1 when one fails."""
import os
import sys
import types

root, work = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(root, "tools", "report"))
import model  # noqa: E402
import records  # noqa: E402
import render  # noqa: E402

failures = 0


def check(what, ok, got=""):
    global failures
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok else " (got %r)" % (got,)))
    failures += not ok


def write(name, text):
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, name)
    with open(path, "w", newline="") as f:
        f.write(text)
    return path


# ---------------------------------------------------------------- records
trace = write("trace.txt", "SiUSBXp-trace 2\nnote program Brannic.exe\nnote qpc-frequency 1000000\n"
                           "call 5 1000000 7 CountDevices -> 0 count=1\n"
                           "polls 3 5 1000500 6 1002500 7 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
                           "call 8 1004000 7 WriteDevice handle=1 count=3 overlapped=0 bytes=0101D5 -> 0 written=3\n")
notes, calls, stopped = records.read_recording(trace)
check("records: the notes as they stand", notes == ["note program Brannic.exe", "note qpc-frequency 1000000"], notes)
check("records: times by the counter from the first call, a run's last poll too",
      [(c.ms, c.last_ms, c.count) for c in calls] == [(0.0, 0.0, 1), (0.5, 2.5, 3), (4.0, 4.0, 1)],
      [(c.ms, c.last_ms, c.count) for c in calls])
check("records: a call's arguments and results by key",
      calls[2].args.get("bytes") == "0101D5" and calls[2].results.get("written") == "3" and not stopped)
for name, text, says in [
        ("a recording cut short", "SiUSBXp-trace 2\ncall 1 2 3 CountDevices -> 0 count=1", "line 2: cut short"),
        ("a file that is no recording", "hello\n", "line 1: not a SiUSBXp trace"),
        ("a line of no kind", "SiUSBXp-trace 2\nreply 1\n", "line 2: not a line of a recording")]:
    try:
        records.read_recording(write("refused.txt", text))
        check("records: %s refused" % name, False, "read")
    except records.RecordingError as error:
        check("records: %s refused at its line" % name, says in str(error), str(error))
record = write("record.txt", "sim-record 1\n1000 opened index=0 handle=1\n"
                             "2000 packet kind=select-speed bytes=0101D5 reply=D5 due=2500\n")
entries = records.read_record(record)
check("records: the record's entries, time in ms, word and fields",
      entries == [(1.0, "opened", {"index": "0", "handle": "1"}),
                  (2.0, "packet", {"kind": "select-speed", "bytes": "0101D5", "reply": "D5", "due": "2500"})], entries)
try:
    records.read_record(write("bad-record.txt", "sim-record 1\nnonsense here!\n"))
    check("records: a bad record refused", False, "read")
except records.RecordError as error:
    check("records: a bad record refused at its line", "line 2: not a line of a record" in str(error), str(error))

# ---------------------------------------------------------------- model


def call(ms, op, args=None, results=None, last_ms=None, count=1, status=0):
    return types.SimpleNamespace(ms=ms, last_ms=ms if last_ms is None else last_ms, op=op, args=args or {},
                                 results=results or {}, status=status, count=count)


brannic = ["note program Brannic.exe"]
timeline = model.timeline_of_recording(brannic, [
    call(0.0, "OpenDevice", {"index": "0"}, {"handle": "1"}),
    call(2010.0, "WriteDevice", {"bytes": "0101D5"}),          # after the 2000 ms pause, overshot 10 ms
    call(2011.0, "QueryReceiveQueue", results={"waiting": "0"}, last_ms=2016.0, count=40),
    call(2017.0, "ReadDevice", results={"bytes": "D5"}),
    call(4617.0, "WriteDevice", {"bytes": "0101C1"}),          # 2600 ms: none of its pauses
    call(4620.0, "ReadDevice", results={"bytes": "C1"}),
])
check("model: packets told apart by their bytes, with their replies",
      [(p[1], p[2], p[3]) for p in timeline.packets] == [("select-speed", "", "D5"), ("fpga-mode", "held in reset", "C1")],
      timeline.packets)
check("model: a gap of the program's pause and a busy PC's overshoot is a pause", timeline.pauses == [(0.0, 2010.0)],
      timeline.pauses)
check("model: a gap that is none of its pauses is a wait for a person", timeline.person == [(2017.0, 4617.0)],
      timeline.person)
check("model: an empty queue polled is a wait for the device", timeline.waits == [(2011.0, 2016.0)], timeline.waits)
check("model: a pause of the program is one whatever overshoot up to 10 % or 100 ms",
      model.is_program_pause("brannic", 2199.0) and not model.is_program_pause("brannic", 2250.0) and
      model.is_program_pause("zelvane", 2050.0) and not model.is_program_pause("zelvane", 1000.0))
record_timeline = model.timeline_of_record([
    (0.0, "opened", {"index": "0", "handle": "1"}),
    (2000.0, "packet", {"kind": "select-speed", "bytes": "0101D5", "reply": "D5", "due": "2001000"}),
    (2001.0, "packet", {"kind": "fpga-mode", "bytes": "0101C1", "reply": "C1", "due": "2001500"}),
])
check("model: a record's gaps between the program's entries are its pauses",
      record_timeline.pauses == [(0.0, 2000.0)] and record_timeline.end_ms == 2001.0, record_timeline.pauses)
passed, telling = model.outcome(["[  1.0] box caption=\" \" text=\"FLASH update ok \" buttons=OK",
                                 "[  2.0] program ended with exit code 0"])
check("model: a transcript's outcome and the lines that tell it", passed and len(telling) == 2, telling)

# ---------------------------------------------------------------- render
drawn = model.Timeline()
drawn.pauses = [(0.0, 2000.0)]
drawn.person = [(3000.0, 5300.0)]
drawn.packets = [(2000.0, "select-speed", "", "D5")]
drawn.end_ms = 6000.0
lanes = render.lanes_of(drawn)
labels = [lane.label for lane in lanes]
check("render: a lane for the pauses, the person's waits and each kind of packet",
      labels == ["pauses", "waits for a person", "select-speed"], labels)
person = lanes[1]
check("render: the person's wait with its length", person.note == "1, 2.3 s in all" and person.spans[0][3] == "2.3 s",
      (person.note, person.spans))
svg = render.svg_timeline(lanes, 0.0, drawn.end_ms)
check("render: the timeline is inline SVG with every lane's label",
      svg.startswith("<svg") and all('class="label">%s</text>' % l in svg for l in labels))
table = render.summary_table(lanes)
check("render: the table of where the time went",
      "<td>waits for a person</td><td>2.3 s</td><td>1, 2.3 s in all</td>" in table, table)
page = render.page_of("Recording report", "", ["<p>x</p>"])
check("render: one page with no script and no link out",
      page.startswith("<!DOCTYPE html>") and "<script" not in page and "http:" not in page)

print("%d failed" % failures if failures else "all checks passed")
sys.exit(1 if failures else 0)
