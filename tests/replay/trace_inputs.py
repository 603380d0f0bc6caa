#!/usr/bin/env python3
"""trace_inputs.py RECORDING [--program P] [--image FILE] [--firmware FILE] [--small-firmware FILE] [--notes-only]

What replay.sh asks before anything is built or run: is the recording one
whole trace of the recording SiUSBXp.dll (read as strictly as the replay
device reads it, recorder/TraceFormat.h), which program it is of, and do the
image and firmware given match what its notes say the unit's program ran
with. Prints "program=NAME" (brannic, zelvane or zelvane-small) and exits 0,
or prints one line on the standard error and exits 2.

--small-firmware names the small firmware of tests/recordings/, which
--program zelvane-small carries: a recording made with it is pointed there.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools", "common"))
from quoting import quoted  # noqa: E402

HEX64 = re.compile(r"^[0-9a-f]{64}$")
# The keys of each operation's line, before and after "->", as the table of
# operations gives them (device/BridgeOperations.h; check_trace_fields.py holds
# this copy to it).
OPERATIONS = {
    "CountDevices": ((), ("count",)),
    "QueryDeviceString": (("index", "option"), ("text",)),
    "OpenDevice": (("index",), ("handle",)),
    "CloseDevice": (("handle",), ()),
    "ReadDevice": (("handle", "count", "overlapped"), ("read", "bytes")),
    "WriteDevice": (("handle", "count", "overlapped", "bytes"), ("written",)),
    "FlushDevice": (("handle", "transmit", "receive"), ()),
    "QueryReceiveQueue": (("handle",), ("waiting", "queue-status")),
}
MOST_BYTES = 4096
MOST_RECORDING = 257 << 20


class Refused(Exception):
    pass


def number(word, what, limit=(1 << 64) - 1):
    """A decimal number of at most 20 digits up to `limit`, as the reader takes them."""
    if not re.match(r"^[0-9]{1,20}$", word) or int(word) > limit:
        raise ValueError("%s is not a number: %s" % (what, quoted(word)))
    return int(word)


def words_of(line):
    """The line's words, a quoted text being one word (as the reader splits them)."""
    words, i, n = [], 0, len(line)
    while i < n:
        while i < n and line[i] == " ":
            i += 1
        if i >= n:
            break
        start, quoted = i, False
        while i < n and (quoted or line[i] != " "):
            if line[i] == '"':
                quoted = not quoted
            elif quoted and line[i] == "\\":
                i += 1
            i += 1
        if quoted or i > n:
            raise ValueError("unterminated quoted text")
        words.append(line[start:i])
    return words


def check_value(op, key, value, after):
    if value == "null" and (after or key == "bytes"):
        return
    if key == "bytes":
        if value == "-":
            return
        if len(value) % 2 or len(value) // 2 > MOST_BYTES or not re.match(r"^[0-9A-F]*$", value):
            raise ValueError("bytes are not hex digit pairs: %s" % quoted(value))
        return
    if key == "text":
        if value == "-":
            return
        if len(value) < 2 or value[0] != '"' or value[-1] != '"':
            raise ValueError("text is not in double quotes")
        if re.search(r'\\(?![\\"]|x[0-9A-F]{2})', value[1:-1]) or re.search(r"[^\x20-\x7e]", value):
            raise ValueError("bad text")
        return
    number(value, key, 0xFFFFFFFF)


def check_call(words, polls):
    """One call or polls line's words."""
    if polls:
        if len(words) < 12:
            raise ValueError("polls line cut short")
        if number(words[1], "polls count", 0xFFFFFFFF) < 2:
            raise ValueError("polls count is not a number above 1")
        for w, what in ((words[2], "tick"), (words[3], "time"), (words[4], "last tick"), (words[5], "last time"),
                        (words[6], "thread")):
            number(w, what)
        if int(words[5]) < int(words[3]):
            raise ValueError("the last poll is before the first")
        if words[7] != "QueryReceiveQueue":
            raise ValueError("a polls line is of QueryReceiveQueue")
        rest = words[7:]
    else:
        if len(words) < 7:
            raise ValueError("call line cut short")
        for w, what in ((words[1], "tick"), (words[2], "time"), (words[3], "thread")):
            number(w, what)
        rest = words[4:]
    op = rest[0]
    if op not in OPERATIONS:
        raise ValueError("unknown operation %s" % quoted(op))
    if "->" not in rest or rest.index("->") + 1 >= len(rest):
        raise ValueError('call line lacks "-> STATUS"')
    arrow = rest.index("->")
    number(rest[arrow + 1], "status", 0xFFFFFFFF)
    arguments, results = OPERATIONS[op]
    for keys, given, after in ((arguments, rest[1:arrow], False), (results, rest[arrow + 2:], True)):
        seen = set()
        for word in given:
            if "=" not in word or word.startswith("="):
                raise ValueError("expected KEY=VALUE, got %s" % quoted(word))
            key, value = word.split("=", 1)
            if key not in keys or key in seen:
                raise ValueError("no %s in a %s line%s" % (key, op, " result" if after else ""))
            seen.add(key)
            check_value(op, key, value, after)
        for key in keys:
            if key not in seen:
                raise ValueError("%s line lacks %s" % (op, key))


# The lines as the recorder writes them, keys in its order and every 32-bit
# number of at most 9 digits: read at once. Any other line is read word by
# word (check_call), which takes the keys in any order and numbers up to
# their limits, as the replay's reader does.
def fast_line(op):
    arguments, results = OPERATIONS[op]
    value = {"bytes": r"(?:-|null|(?:[0-9A-F]{2}){0,4096})",
             "text": r'(?:-|null|"(?:[\x20\x21\x23-\x5b\x5d-\x7e]|\\["\\]|\\x[0-9A-F]{2}){0,256}")'}
    def field(key, after):
        return " %s=%s" % (key, value.get(key, r"(?:[0-9]{1,9}|null)" if after else r"[0-9]{1,9}"))
    return ("".join(field(k, False) for k in arguments) + r" -> [0-9]{1,9}" +
            "".join(field(k, True) for k in results) + "$")


FAST_CALL = re.compile(r"^call [0-9]{1,9} [0-9]{1,19} [0-9]{1,9} (?:%s)" %
                       "|".join("%s%s" % (op, fast_line(op)) for op in OPERATIONS))
FAST_POLLS = re.compile(r"^polls (?:[2-9]|[1-9][0-9]{1,8}) [0-9]{1,9} ([0-9]{1,19}) [0-9]{1,9} ([0-9]{1,19}) [0-9]{1,9} QueryReceiveQueue"
                        + fast_line("QueryReceiveQueue"))


def read_facts(path, notes_only=False):
    """The facts of the recording's notes; Refused when it is not one whole
    trace. With notes_only the calls are left to the replay's own reader
    (which refuses a bad one before the program runs): only the notes before
    them and the last line are read."""
    facts = {"program": "", "image": None, "image-noted": False, "firmware": None, "ended": None}
    try:
        with open(path, "rb") as f:
            data = f.read(MOST_RECORDING + 1)
    except OSError as error:
        raise Refused("cannot read the recording %s: %s" % (quoted(path), error.strerror or error))
    if len(data) > MOST_RECORDING:
        raise Refused("%s is larger than any recording (256 MiB)" % quoted(path))
    if not data:
        raise Refused("%s: line 1: not a SiUSBXp trace (empty)" % quoted(path))
    lines = data.split(b"\n")
    if lines[-1] != b"":
        raise Refused("%s: line %d: cut short (the line has no end)" % (quoted(path), len(lines)))
    version, calls, stopped = 0, 0, False
    numbered = list(enumerate(lines[:-1], 1))
    if notes_only:
        head = next((i for i, (_, raw) in enumerate(numbered) if raw.startswith((b"call ", b"polls "))), len(numbered))
        numbered = numbered[:head] + [(n, raw) for n, raw in numbered[max(head, len(numbered) - 1):]
                                      if raw.startswith(b"note ended ")]
    for number_, raw in numbered:
        where = "%s: line %d: " % (quoted(path), number_)
        try:
            line = raw.decode("ascii")
        except UnicodeDecodeError:
            line = raw.decode("utf-8", errors="replace")
            if not line.startswith("note "):
                raise Refused(where + "a byte outside printable ASCII (the trace was edited?)")
        if line.endswith("\r"):
            line = line[:-1]
        if number_ > 1 and not stopped and facts["ended"] is None:
            if FAST_CALL.match(line):
                calls += 1
                continue
            match = FAST_POLLS.match(line) if version >= 2 else None
            if match and int(match.group(2)) >= int(match.group(1)):
                calls += 1
                continue
        try:
            words = words_of(line)
        except ValueError as error:
            raise Refused(where + str(error))
        if number_ == 1:
            if len(words) != 2 or words[0] != "SiUSBXp-trace":
                raise Refused(where + "not a SiUSBXp trace")
            if words[1] not in ("1", "2"):
                raise Refused(where + "unknown trace version %s" % quoted(words[1]))
            version = int(words[1])
            continue
        if stopped:
            raise Refused(where + "a line after the stopped line")
        if not words:
            raise Refused(where + "empty line")
        if facts["ended"] is not None:
            raise Refused(where + "a line after the program's end (note ended is the last line)")
        kind = words[0]
        try:
            if kind == "note":
                read_note(words, line, calls > 0, facts)
            elif kind == "missing":
                pass
            elif kind == "stopped":
                stopped = True
            elif kind == "call" or (kind == "polls" and version >= 2):
                check_call(words, kind == "polls")
                calls += 1
            else:
                raise ValueError("unknown line kind %s" % quoted(kind))
        except ValueError as error:
            raise Refused(where + str(error))
    return facts


def read_note(words, line, after_calls, facts):
    key = words[1] if len(words) > 1 else ""
    if after_calls and key != "ended":
        raise ValueError("a note after the first call (only the program's end is noted there)")
    if key == "qpc-frequency" and len(words) == 3:
        if not re.match(r"^[0-9]{1,20}$", words[2]) or int(words[2]) == 0:
            raise ValueError("qpc-frequency is not a number above 0")
    elif key == "program" and len(words) >= 3:
        facts["program"] = line.split(" ", 2)[2]
    elif key == "program-sha256":
        if len(words) != 3 or not HEX64.match(words[2]):
            raise ValueError("program-sha256 is not 64 lower-case hex digits")
    elif key == "image":
        facts["image-noted"] = True
        match = re.match(r"^bytes=([0-9]{1,20}) sha256=([0-9a-f]{64})$", " ".join(words[3:]))
        if len(words) == 5 and match:
            facts["image"] = (int(match.group(1)), match.group(2))
        elif not (len(words) >= 4 and words[3] == "unreadable"):
            raise ValueError('image note is not "image NAME bytes=N sha256=HEX" nor "image NAME unreadable ..."')
    elif key == "firmware":
        text = " ".join(words[2:])
        if not re.match(r"^version=(none|[0-9]{1,3}\.[0-9]{1,3}) device-code=0x[0-9A-F]{2}$", text):
            raise ValueError('firmware note is not "firmware version=M.m device-code=0xCC"')
        facts["firmware"] = text
    elif key == "ended":
        if len(words) != 3 or not re.match(r"^open-handles=[0-9]{1,10}$", words[2]):
            raise ValueError('end note is not "ended open-handles=N"')
        facts["ended"] = int(words[2].split("=")[1])


def firmware_facts(path):
    """"version=M.m device-code=0xCC" of an Intel HEX firmware, from its
    signature page (the highest used page); Refused when it is not one."""
    try:
        with open(path, "rb") as f:
            data = f.read((1 << 20) + 1)
    except OSError as error:
        raise Refused("cannot read the firmware %s: %s" % (quoted(path), error.strerror or error))
    if len(data) > 1 << 20:
        raise Refused("the firmware %s is not Intel HEX: larger than 1 MiB" % quoted(path))
    flash, ended = {}, False
    for number_, raw in enumerate(re.split(rb"\r?\n", data), 1):
        if not raw:
            continue
        why = ""
        if ended:
            why = "text after the end-of-file record"
        elif not re.match(rb"^:([0-9A-Fa-f]{2})+$", raw) or len(raw) < 11:
            why = "not an Intel HEX record"
        else:
            record = bytes.fromhex(raw[1:].decode("ascii"))
            count, address, kind = record[0], record[1] << 8 | record[2], record[3]
            if len(record) != count + 5:
                why = "the record's length is not its count"
            elif sum(record) & 0xFF:
                why = "checksum mismatch"
            elif kind == 0:
                for i in range(count):
                    flash[address + i] = record[4 + i]
            elif kind == 1:
                ended = True
        if why:
            raise Refused("the firmware %s is not Intel HEX: line %d: %s" % (quoted(path), number_, why))
    if not ended:
        raise Refused("the firmware %s is not Intel HEX: no end-of-file record" % quoted(path))
    if not flash:
        raise Refused("the firmware %s is not Intel HEX: no data records" % quoted(path))
    page = max(flash) // 512 * 512
    code, major, minor = (flash.get(page + i, 0xFF) for i in (507, 508, 509))
    version = "none" if major == 0xFF and minor == 0xFF else "%d.%d" % (major, minor)
    return "version=%s device-code=0x%02X" % (version, code)


def sha256_of(path):
    import hashlib
    digest, size = hashlib.sha256(), 0
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
            size += len(chunk)
    return size, digest.hexdigest()


def kit_program(file_name):
    name = re.sub(r"^.*[\\/]", "", file_name).lower()
    return {"brannic.exe": "brannic", "zelvane.exe": "zelvane"}.get(name, "")


def decide(argv):
    options, recording, args = {}, None, list(argv)
    while args:
        if args[0] == "--notes-only":
            options["notes-only"] = True
            args = args[1:]
        elif args[0] in ("--program", "--image", "--firmware", "--small-firmware") and len(args) >= 2:
            options[args[0][2:]] = args[1]
            args = args[2:]
        elif recording is None and not args[0].startswith("-"):
            recording, args = args[0], args[1:]
        else:
            raise Refused(__doc__.strip().splitlines()[0])
    if recording is None:
        raise Refused(__doc__.strip().splitlines()[0])
    facts = read_facts(recording, options.get("notes-only", False))
    named = kit_program(facts["program"])
    program = options.get("program") or named
    if not program:
        raise Refused("the recording names no program: add --program brannic|zelvane")
    if named and named != program.split("-")[0]:
        raise Refused("the recording is of %s, not %s: give --program %s"
                      % (facts["program"], program.split("-")[0].capitalize(), named))
    firmware = options.get("firmware")
    if firmware is not None:
        if program != "zelvane":
            raise Refused("--firmware is Zelvane's: it does not go with --program %s" % program)
        given = firmware_facts(firmware)
        if facts["firmware"] is not None and facts["firmware"] != given:
            raise Refused("the recording's Zelvane carried the firmware %s; %s is %s"
                          % (facts["firmware"], quoted(firmware), given))
    elif facts["firmware"] is not None and options.get("small-firmware"):
        small = firmware_facts(options["small-firmware"])
        if program == "zelvane" and facts["firmware"] == small:
            raise Refused("the recording's Zelvane carried the small firmware of tests/recordings/ (%s): "
                          "give --program zelvane-small" % facts["firmware"])
        if program == "zelvane-small" and facts["firmware"] != small:
            raise Refused("the recording's Zelvane carried the firmware %s, not the small one: give "
                          "--program zelvane --firmware HEX" % facts["firmware"])
    image = options.get("image")
    if program == "brannic" and image is not None and facts["image"] is not None:
        size, digest = sha256_of(image)
        if (size, digest) != facts["image"]:
            raise Refused("the recording's Brannic read an image of %d bytes, SHA-256 %s...; %s has %d, %s..."
                          % (facts["image"][0], facts["image"][1][:16], quoted(image), size, digest[:16]))
    return program


def main(argv):
    try:
        print("program=" + decide(argv[1:]))
        return 0
    except Refused as refusal:
        print("replay: %s" % refusal, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
