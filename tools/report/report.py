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
record with packets to draw, the recording is not one or the page cannot be
written, 2 on wrong arguments and a recording that cannot be read (its name
quoted).

The work is done in three parts, each usable alone: records.py reads the
inputs, model.py makes the Timeline of where the time went, render.py draws
it and the page; this file is the command that puts them together."""
import html
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "common"))
from model import caption_of, outcome, timeline_of_record, timeline_of_recording  # noqa: E402
from records import (RecordError, RecordingError, read_record, read_recording, read_transcript,  # noqa: E402
                     shots_of)
from render import data_uri, lanes_of, page_of, time_sections  # noqa: E402
from quoting import quoted  # noqa: E402

PROGRAMS = [
    ("brannic", "Brannic", "FPGA configuration flash update"),
    ("zelvane", "Zelvane", "Microcontroller firmware update"),
]

def section(folder, name, title):
    record_path = os.path.join(folder, "record.txt")
    if not os.path.exists(record_path):
        return None, "%s has no record.txt" % folder
    transcript = read_transcript(os.path.join(folder, "transcript.txt"))
    try:
        timeline = timeline_of_record(read_record(record_path))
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
