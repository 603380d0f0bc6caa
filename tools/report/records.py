"""The report's inputs, read: the device's record (record.txt), a recording
of the recording SiUSBXp.dll, a case's transcript and its screenshots. Each
reader refuses what is not one with its line and knows nothing of the
timeline drawn from it (model.py) or of the page (render.py)."""
import os
import re

# ---------------------------------------------------------------- reading the device's record

class RecordError(Exception):
    pass


# The record file the simulated device writes (sim/README.md): its first
# line, then the time in microseconds, a word and its fields.
RECORD_HEADER = "sim-record 1"
RECORD_LINE = re.compile(r"^(\d+) ([a-z-]+(?: [a-z-]+)?)((?: [a-z]+=\S+)*)$")


def read_record(path):
    """The entries of the device's record, (ms, word, fields) each in its
    order; RecordError with the line when it is not one."""
    entries = []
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
            entries.append((int(match.group(1)) / 1000.0, match.group(2),
                            dict(w.split("=", 1) for w in match.group(3).split())))
    return entries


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


TRANSCRIPT_LINE = re.compile(r"^\[\s*([0-9.]+)\] (.*)$")


def read_transcript(path):
    lines = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                lines.append(line.rstrip("\n"))
    return lines


def shots_of(folder):
    names = [n for n in os.listdir(folder) if n.endswith(".png")]
    def order(name):
        match = re.match(r"^(\d+)", name)
        return (int(match.group(1)) if match else 1 << 30, name)
    return sorted(names, key=order)
