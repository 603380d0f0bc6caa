#!/usr/bin/env python3
"""Rehearses a bundle's station.bat under Wine with the SiUSBXp.dll stand-in.

usage: station_rehearsal.py units PROGRAM WORK BUNDLES [--seed N] [--units N]
       station_rehearsal.py answers WORK BUNDLES

WORK holds the bundle's files and the stand-in; BUNDLES is what
tests/release/bundles_for_e2e.sh left (image.raw.bin, firmware.hex).

`units` plays the technician at a station for one unit after another: it
reads the script's output until the script asks for the next unit, only then
writes that unit's scenario into scenario.txt (the one file KIT_SIM_SCENARIO
names), then presses Enter; after the last unit it types q. Each unit is a
device of its own with one fault drawn from the table below by the seed.
Afterwards every unit is checked: the exit code and outcome of its table row
and of its own line, its line in station-log.jsonl, its record and its flash
must agree, and the outcome must be one the drawn fault allows.

`answers` checks the script's command line and answers: refused arguments,
typing q or end, an answer that is neither, --allow-older handed on, the end
of the input (at once, after a unit, and an Enter with the end right behind
it, as `printf '\r\n' | cmd /c station.bat` gives it), and the window of a
script started by a double click, kept until a key is pressed. Wine's cmd
has no %CMDCMDLINE%, from which the script tells a double click from a
prompt: the cases give it as Windows would.

Every wait has a time limit (STATION_UNIT_TIMEOUT seconds, default 120): a
program that hangs, or a box that waits for a person, fails the test with a
message.
"""

import json
import os
import re
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "dist"))
import dist  # noqa: E402  (its reading of HEX text)

UNIT_TIMEOUT = int(os.environ.get("STATION_UNIT_TIMEOUT", "120"))
PROMPT = re.compile(r"Attach unit (\d+) and press Enter \(q and Enter to finish\): ")
ROW = re.compile(r"^ *(\d+) +(\d+)  (\S.*)$")
UNIT_LINE = re.compile(r"^Unit (\d+): exit code (\d+), (.*)$")
KEY_REQUEST = "Press a key to close this window."
SUMMARY = re.compile(r"^Succeeded: (\d+) of (\d+); need another run: (\d+); other outcomes: (\d+)\.$", re.M)

# The programs' exit codes and the outcome names their log gives them.
OUTCOMES = {0: "success", 1: "unit-needs-another-run", 2: "bad-command-line", 3: "no-device",
            4: "no-image-or-firmware", 5: "refused", 6: "log-not-written"}
SUCCESS, ANOTHER_RUN, NO_DEVICE, REFUSED = 0, 1, 3, 5

# The packets of a fault-free update of the bundles' image and firmware, by
# kind and count (read-status: the polls of a short erase, at least two).
PACKETS = {
    "brannic": {"select-speed": 1, "fpga-mode": 2, "write-enable": 1, "chip-erase": 1, "read-status": 2,
                "page-program": None},  # one a 32-byte chunk of the image
    "zelvane": {"enter-bootloader": 1, "get-info": 2, "set-keys": 2, "select-page": 14, "erase-page": 14,
                "write-half": 26, "write-signature": 1, "reset": 1},
}
# Packets that change the flash when carried out.
CHANGING = {"brannic": ("chip-erase", "page-program"), "zelvane": ("erase-page", "write-half", "write-signature")}
# The firmware of the bundles: version 2.1 for device code 0x83.
FIRMWARE_CODE, FIRMWARE_VERSION = 0x83, (2, 1)


class Draw:
    """Reproducible numbers from a seed: a 64-bit linear congruential
    generator, the same on every Python."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return (self.state >> 33) % n

    def between(self, low, high):
        return low + self.below(high - low + 1)

    def pick(self, items):
        return items[self.below(len(items))]


def packet(draw, program, image_size):
    kinds = dict(PACKETS[program])
    if kinds.get("page-program", 0) is None:
        kinds["page-program"] = (image_size + 31) // 32
    kind = draw.pick(sorted(kinds))
    return kind, draw.between(1, kinds[kind])


# The faults a unit may have: name, programs, how its scenario lines are
# drawn (each maker gives what it is in words, the device keys it changes or
# None for no device, and its fault lines), and the outcomes it allows once it has fired (a fault that did not
# fire leaves a fault-free unit, which must succeed). A reply gone astray,
# an unplug or a power cut in Brannic's run comes after the device was
# opened: never "no-device"; an unplugged unit that does not come back
# cannot be written to its end. Zelvane meets them also while it looks for
# the unit and reads its identity.
ANY_DEVICE_OUTCOME = {SUCCESS, ANOTHER_RUN, NO_DEVICE, REFUSED}


def fault_none(draw, program, size):
    return "no fault", {}, []


def fault_reply(how):
    def make(draw, program, size):
        kind, nth = packet(draw, program, size)
        word = how if how != "late" else "late %d" % draw.between(20, 2500)
        said = {"wrong": "wrong reply", "none": "no reply", "late": "reply %s ms late" % word[5:]}[how]
        return "%s to %s %d" % (said, kind, nth), {}, ["reply %s %d %s" % (kind, nth, word)]
    return make


def fault_unplug(draw, program, size):
    kind, nth = packet(draw, program, size)
    return "unplugged at %s %d" % (kind, nth), {}, ["unplug 0 at-packet %s %d" % (kind, nth)]


def fault_power_cut(draw, program, size):
    kind, nth = packet(draw, program, size)
    after = draw.pick([0, 0, draw.between(1, 3000)])
    return ("power cut at %s %d, %d us after it" % (kind, nth, after), {},
            ["power-cut at-packet %s %d after-us %d off-ms %d" % (kind, nth, after, draw.between(200, 1500))])


def fault_no_device(draw, program, size):
    return "no device attached", None, []


def fault_foreign(draw, program, size):
    serial = "QX%02d" % draw.between(0, 99)
    return "a foreign device (serial %s)" % serial, {"serial": serial}, []


def fault_older(draw, program, size):
    version = "%d.%d" % (draw.between(FIRMWARE_VERSION[0] + 1, 9), draw.between(0, 9))
    return "a newer firmware %s on the unit" % version, {"app-version": version}, []


def fault_device_code(draw, program, size):
    code = draw.pick([c for c in (0x81, 0x82, 0x84) if c != FIRMWARE_CODE])
    return "device code 0x%02X" % code, {"device-code": "0x%02X" % code}, []


FAULTS = [
    ("none", ("brannic", "zelvane"), fault_none, {"brannic": {SUCCESS}, "zelvane": {SUCCESS}}),
    ("wrong-reply", ("brannic", "zelvane"), fault_reply("wrong"),
     {"brannic": {SUCCESS, ANOTHER_RUN}, "zelvane": ANY_DEVICE_OUTCOME}),
    ("missing-reply", ("brannic", "zelvane"), fault_reply("none"),
     {"brannic": {SUCCESS, ANOTHER_RUN}, "zelvane": ANY_DEVICE_OUTCOME}),
    ("late-reply", ("brannic", "zelvane"), fault_reply("late"),
     {"brannic": {SUCCESS, ANOTHER_RUN}, "zelvane": ANY_DEVICE_OUTCOME}),
    ("unplug", ("brannic", "zelvane"), fault_unplug, {"brannic": {ANOTHER_RUN}, "zelvane": ANY_DEVICE_OUTCOME}),
    ("power-cut", ("brannic", "zelvane"), fault_power_cut,
     {"brannic": {SUCCESS, ANOTHER_RUN}, "zelvane": ANY_DEVICE_OUTCOME}),
    ("no-device", ("brannic", "zelvane"), fault_no_device, {"brannic": {NO_DEVICE}, "zelvane": {NO_DEVICE}}),
    ("foreign-device", ("brannic", "zelvane"), fault_foreign, {"brannic": {NO_DEVICE}, "zelvane": {NO_DEVICE}}),
    ("older-firmware", ("zelvane",), fault_older, {"zelvane": {REFUSED}}),
    ("device-code", ("zelvane",), fault_device_code, {"zelvane": {REFUSED}}),
]


def device_line(program, changed):
    """The unit's device line: a unit the bundle fits, short to erase,
    with the keys a fault changes put in place of its own."""
    if program == "brannic":
        keys = {"serial": "ZQ01", "erase-ms": "300", "flash-size": "64K"}
    else:
        keys = {"serial": "ZQ01", "device-code": "0x%02X" % FIRMWARE_CODE, "app-version": "1.2"}
    keys.update(changed)
    return "device " + " ".join("%s=%s" % item for item in keys.items())


def draw_units(program, seed, count, image_size):
    """One fault per unit. The kinds are dealt from shuffled decks of the
    table, so that every kind comes up once in each run of as many units
    as the table has rows; the packet and the numbers are drawn freely."""
    draw = Draw(seed)
    rows = [row for row in FAULTS if program in row[1]]
    units, deck = [], []
    for number in range(1, count + 1):
        if not deck:
            deck = list(rows)
            for i in range(len(deck) - 1, 0, -1):
                j = draw.below(i + 1)
                deck[i], deck[j] = deck[j], deck[i]
        name, _, make, allowed = deck.pop()
        what, device_keys, fault_lines = make(draw, program, image_size)
        files = {"record": "unit-%02d-record.txt" % number, "flash": "unit-%02d-flash.bin" % number}
        lines = ["# unit %d: %s" % (number, what), "log unit-%02d-device.log" % number,
                 "record " + files["record"],
                 ("flash-out " if program == "brannic" else "mcu-flash-out ") + files["flash"]]
        if device_keys is not None:
            lines.append(device_line(program, device_keys))
        lines += fault_lines
        units.append({"number": number, "fault": name, "what": what, "allowed": allowed[program],
                      "fires": bool(fault_lines), "scenario": "\n".join(lines) + "\n", "files": files})
    return units


class Station:
    """station.bat under `wine cmd /c`, its output read as it comes by a
    thread; the waits are on what the output says, each with a limit."""

    def __init__(self, work, arguments, started_by=None):
        self.output = ""
        self.ended = False
        self.answered = 0
        self.changed = threading.Condition()
        env = dict(os.environ, KIT_SIM_SCENARIO="scenario.txt")
        if started_by is not None:
            env["CMDCMDLINE"] = started_by
        self.process = subprocess.Popen(["wine", "cmd", "/c", "station.bat"] + arguments, cwd=work, env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            with self.changed:
                if chunk:
                    self.output += chunk.decode("utf-8", "replace").replace("\r\n", "\n")
                else:
                    self.ended = True
                self.changed.notify_all()
            if not chunk:
                return

    def wait_for(self, what, test):
        """Waits until test(output) holds; False, with a line saying so, when
        the limit passed or the output ended first."""
        with self.changed:
            if self.changed.wait_for(lambda: test(self.output) or self.ended, UNIT_TIMEOUT) and test(self.output):
                return True
        print("FAIL: %s did not come within %d s%s; the station's output so far:\n%s"
              % (what, UNIT_TIMEOUT, " (its output ended)" if self.ended else "", self.output))
        return False

    def asking(self, output):
        """The unit the script is asking for now, or None: a question not
        yet answered, with nothing after it."""
        found = list(PROMPT.finditer(output))
        if len(found) > self.answered and found[-1].end() == len(output):
            return int(found[-1].group(1))
        return None

    def wait_question(self, unit):
        """Waits for the next question and checks that it asks for `unit`."""
        if not self.wait_for("the question for unit %d" % unit, lambda out: self.asking(out) is not None):
            return False
        if self.asking(self.output) != unit:
            print("FAIL: the script asks for unit %s, expected %d" % (self.asking(self.output), unit))
            return False
        return True

    # Wine's cmd takes all the input waiting as one answer to `set /p`: an
    # answer is sent only once its question has come, never ahead of it.
    def answer(self, text):
        self.answered += 1
        self.process.stdin.write(text.encode("ascii") + b"\r\n")
        self.process.stdin.flush()

    def end_input(self):
        """Closes the script's input: what a pipe or a file does at its end."""
        self.answered += 1
        self.process.stdin.close()

    def finish(self, last_words=SUMMARY):
        """The script's exit code once it has printed its last line, or None."""
        if not self.wait_for("the line %r" % last_words.pattern, lambda out: last_words.search(out) is not None):
            return None
        try:
            return self.process.wait(UNIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            print("FAIL: the station did not end within %d s of its last line" % UNIT_TIMEOUT)
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def windows_path(path):
    """The folder as Wine names it: drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_record(path):
    try:
        with open(path, encoding="ascii") as f:
            return f.read().splitlines()
    except OSError:
        return None


def log_entries(work):
    try:
        with open(os.path.join(work, "station-log.jsonl"), encoding="utf-8", newline="") as f:
            text = f.read()
    except OSError:
        return []
    return [json.loads(line) for line in text.split("\r\n") if line]


def flash_holds_update(program, flash, bundles):
    """True when the flash file holds what the bundle's update puts there."""
    if flash is None:
        return False
    if program == "brannic":
        with open(os.path.join(bundles, "image.raw.bin"), "rb") as f:
            image = f.read()
        return flash.startswith(image) and flash[len(image):].count(0xFF) == len(flash) - len(image)
    with open(os.path.join(bundles, "firmware.hex"), "rb") as f:
        pages = dist.firmware_pages(f.read())
    size = dist.PAGE_SIZE
    return all(flash[page * size:(page + 1) * size] == data for page, data in pages.items())


def check_unit(program, unit, code, row, log, work, bundles):
    """What is wrong with one unit, as lines."""
    faults = []
    name = OUTCOMES.get(code, "unknown")
    if row != (code, name):
        faults.append("table row %s, its own line exit code %d (%s)" % (row, code, name))
    if log is None:
        faults.append("no line in station-log.jsonl")
    elif (log.get("exitCode"), log.get("outcome")) != (code, name):
        faults.append("log line says %s %s, the station %d %s" % (log.get("outcome"), log.get("exitCode"), code, name))
    record = read_record(os.path.join(work, unit["files"]["record"]))
    if record is None:
        faults.append("no record %s: the program did not run with this unit's scenario" % unit["files"]["record"])
        return faults
    worlds = record.count("sim-record 1")
    if worlds != 1:
        faults.append("%d program starts in the record, expected 1" % worlds)
    fired = any(line.split()[1:2] == ["fault"] for line in record)
    allowed = unit["allowed"] if fired or not unit["fires"] else {SUCCESS}
    if code not in allowed:
        faults.append("outcome %s, but %s allows only %s" % (
            name, unit["what"] + (" (which did not fire)" if unit["fires"] and not fired else ""),
            ", ".join(OUTCOMES[c] for c in sorted(allowed))))
    try:
        with open(os.path.join(work, unit["files"]["flash"]), "rb") as f:
            flash = f.read()
    except OSError:
        flash = None
    changed = [line for line in record if " packet " in line and "fate=carried-out" in line
               and any(" kind=%s " % kind in line for kind in CHANGING[program])]
    if code == SUCCESS and not flash_holds_update(program, flash, bundles):
        faults.append("success, but the flash does not hold the update")
    if code in (NO_DEVICE, REFUSED):
        if changed:
            faults.append("%s, but the device carried out %s" % (name, changed[0].split(" kind=")[1].split()[0]))
        if program == "brannic" and flash is not None and flash.count(0xFF) != len(flash):
            faults.append("%s, but the flash is no longer erased" % name)
    if code == ANOTHER_RUN and not any(" packet " in line for line in record):
        faults.append("unit-needs-another-run, but no packet reached the device")
    return faults


def rehearse_units(program, work, bundles, seed, count):
    image_size = os.path.getsize(os.path.join(bundles, "image.raw.bin"))
    units = draw_units(program, seed, count, image_size)
    print("station rehearsal of %s: %d units, seed %d (another: STATION_SEED=N, STATION_UNITS=N)"
          % (program, count, seed))
    for unit in units:
        print("  unit %2d: %s" % (unit["number"], unit["what"]))
    scenario = os.path.join(work, "scenario.txt")
    with open(scenario, "w") as f:
        f.write("# the station has not asked for a unit yet\n")
    station = Station(work, [])
    try:
        for unit in units:
            if not station.wait_question(unit["number"]):
                return 1
            # The station is waiting for this unit: it is attached now.
            with open(scenario + ".new", "w") as f:
                f.write(unit["scenario"])
            os.replace(scenario + ".new", scenario)
            station.answer("")
        if not station.wait_question(count + 1):
            return 1
        station.answer("q")
        status = station.finish()
    finally:
        station.stop()
    with open(os.path.join(work, "station-output.txt"), "w") as f:
        f.write(station.output)
    print("---- the station's output\n%s----" % station.output)
    if status is None:
        return 1

    failures = []
    lines = station.output.split("\n")
    own = {int(m.group(1)): (int(m.group(2)), m.group(3)) for m in map(UNIT_LINE.match, lines) if m}
    header = lines.index("Unit  Exit code  Outcome") if "Unit  Exit code  Outcome" in lines else None
    rows = {}
    if header is None:
        failures.append("no table in the output")
    else:
        for line in lines[header + 2:]:
            m = ROW.match(line)
            if not m:
                break
            rows[int(m.group(1))] = (int(m.group(2)), m.group(3))
    if sorted(rows) != list(range(1, count + 1)) or sorted(own) != list(range(1, count + 1)):
        failures.append("the table has units %s and the run lines units %s, expected 1 to %d"
                        % (sorted(rows), sorted(own), count))
    logs = log_entries(work)
    if len(logs) != count:
        failures.append("station-log.jsonl has %d lines for %d units" % (len(logs), count))
    # The table's heading names what every unit was given, as each log line does.
    heading = [line for line in lines if line.startswith("Station run of ")]
    given = {entry.get("imageSha256") or entry.get("firmwareSha256") for entry in logs} - {None}
    if len(given) != 1 or not heading or (", given %s, " % given.copy().pop()[:8]) not in heading[0]:
        failures.append("the table's heading %r does not give the digest every log line gives (%s)"
                        % (heading[:1], sorted(str(g) for g in given)))
    codes = {}
    for unit in units:
        n = unit["number"]
        if n not in own:
            continue
        code, name = own[n]
        codes[n] = code
        if name != OUTCOMES.get(code, name + "?"):
            failures.append("unit %d: its line names exit code %d %s" % (n, code, name))
        for fault in check_unit(program, unit, code, rows.get(n), logs[n - 1] if n <= len(logs) else None,
                                work, bundles):
            failures.append("unit %d (%s): %s" % (n, unit["what"], fault))
    succeeded = sum(1 for c in codes.values() if c == SUCCESS)
    another = sum(1 for c in codes.values() if c == ANOTHER_RUN)
    summary = SUMMARY.search(station.output)
    wanted = (succeeded, count, another, count - succeeded - another)
    if not summary or tuple(int(x) for x in summary.groups()) != wanted:
        failures.append("summary %r, expected succeeded %d of %d, another run %d, other %d"
                        % ((summary.group(0) if summary else None,) + wanted))
    expected_status = 0 if succeeded == count else 1
    if status != expected_status:
        failures.append("the station ended with %d, expected %d" % (status, expected_status))
    print("outcomes: %s" % ", ".join("%d %s" % (n, OUTCOMES.get(c, c)) for n, c in sorted(codes.items())))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("PASS: %d units; every row, run line, log line, record and flash agree" % count)
    return 1 if failures else 0


def answers(work, bundles):
    """The command line and the answers, in Zelvane's folder; no fault."""
    failures = []

    def run(arguments, replies, want_status, want_texts, log_lines, note, started_by=None):
        """replies: (unit, text) answers the question for that unit with text,
        or ends the input there when text is None; unit 0 sends text with no
        question waited for."""
        station = Station(work, arguments, started_by)
        try:
            for unit, reply in replies:
                if unit and not station.wait_question(unit):
                    failures.append(note + ": no question for unit %d" % unit)
                    return
                if reply is None:
                    station.end_input()
                else:
                    station.answer(reply)
            # A refused command line ends before any question.
            last_words = SUMMARY if replies else re.compile(r"^station: .*\n", re.M)
            if started_by is not None and "/c" in started_by:
                # Its own window: kept, after its last line, until a key comes.
                if not station.wait_for("the line %r" % last_words.pattern,
                                        lambda out: last_words.search(out) is not None):
                    failures.append(note + ": no last line")
                    return
                if not station.wait_for("the request for a key", lambda out: KEY_REQUEST in out):
                    failures.append(note + ": no request for a key")
                    return
                try:
                    station.process.wait(1)
                    failures.append(note + ": the script ended without waiting for a key")
                except subprocess.TimeoutExpired:
                    pass
                station.answer("")
            status = station.finish(last_words)
        finally:
            station.stop()
        if (KEY_REQUEST in station.output) != (started_by is not None and "/c" in started_by):
            failures.append("%s: the request for a key %s" % (note, "came" if KEY_REQUEST in station.output
                                                              else "did not come"))
        if status != want_status:
            failures.append("%s: exit code %s, expected %d" % (note, status, want_status))
        for text in want_texts:
            if text not in station.output:
                failures.append("%s: the output lacks %r:\n%s" % (note, text, station.output))
        logged = len(log_entries(work))
        if logged != log_lines:
            failures.append("%s: station-log.jsonl has %d lines, expected %d" % (note, logged, log_lines))

    # The unit holds a newer firmware than the bundle's.
    with open(os.path.join(work, "scenario.txt"), "w") as f:
        f.write("record record.txt\nmcu-flash-out mcu-flash.bin\n"
                "device serial=ZQ01 device-code=0x%02X app-version=9.0\n" % FIRMWARE_CODE)
    # (arguments, answers by unit, exit code, texts of the output, log lines afterwards, what it is)
    cases = [
        (["--allow-older", "--allow-older"], [], 2, ['unknown argument "--allow-older"'], 0, "twice"),
        (["--unattended"], [], 2, ['unknown argument "--unattended"'], 0, "a program's flag"),
        ([], [(1, "q")], 0, ["0 units", "Succeeded: 0 of 0;"], 0, "q at once"),
        ([], [(1, "END")], 0, ["Succeeded: 0 of 0;"], 0, "END at once"),
        ([], [(1, "yes"), (1, "q")], 0, ["Type nothing and press Enter to update unit 1"], 0, "another answer"),
        ([], [(1, ""), (2, "q")], 1, ["   1          5  refused", "Succeeded: 0 of 1;"], 1, "newer firmware kept"),
        (["--allow-older"], [(1, ""), (2, "q")], 0,
         ["--unattended --log station-log.jsonl --allow-older", "   1          0  success"], 2, "--allow-older"),
    ]
    for arguments, replies, status, texts, log_lines, note in cases:
        run(arguments, replies, status, texts, log_lines, note)
    try:
        with open(os.path.join(work, "mcu-flash.bin"), "rb") as f:
            flash = f.read()
    except OSError:
        flash = None
    if not flash_holds_update("zelvane", flash, bundles):
        failures.append("--allow-older: the flash does not hold the bundle's firmware")
    # Refused before any question: --allow-older beside Brannic (the script
    # goes by the file's name), both programs in one folder, or none.
    zelvane = os.path.join(work, "Zelvane.exe")
    brannic = os.path.join(work, "Brannic.exe")
    os.rename(zelvane, brannic)
    run(["--allow-older"], [], 2, ["station: --allow-older is for Zelvane.exe only"], 2, "--allow-older for Brannic")
    os.rename(brannic, zelvane)
    with open(brannic, "wb"):
        pass
    run([], [], 2, ["station: both Brannic.exe and Zelvane.exe are here"], 2, "both programs")
    os.unlink(brannic)
    os.rename(zelvane, zelvane + ".away")
    run([], [], 2, ["station: neither Brannic.exe nor Zelvane.exe"], 2, "no program")
    os.rename(zelvane + ".away", zelvane)
    # The end of the input ends the station with its table: at once; after a
    # unit; and an Enter with the end of the input right behind it (one unit,
    # the Enter's, then the end).
    ended = "Station: the input has ended; no more units."
    run([], [(1, None)], 0, [ended, "0 units", "Succeeded: 0 of 0;"], 2, "input ends at once")
    run([], [(1, ""), (2, None)], 1, [ended, "   1          5  refused", "Succeeded: 0 of 1;"], 3,
        "input ends after a unit")
    run([], [(0, ""), (0, None)], 1, [ended, "   1          5  refused", "Succeeded: 0 of 1;"], 4,
        "an Enter, then the end")
    # Its own window (a double click: "cmd /c" with the script) waits for a
    # key, also after a refusal; from a prompt it does not.
    own = 'C:\\windows\\system32\\cmd.exe /c ""%s\\station.bat" "' % windows_path(work)
    run([], [(1, "q")], 0, ["Succeeded: 0 of 0;"], 4, "double click", started_by=own)
    run(["--unattended"], [], 2, ['unknown argument "--unattended"'], 4, "double click, refused", started_by=own)
    run([], [(1, "q")], 0, ["Succeeded: 0 of 0;"], 4, "from a prompt",
        started_by="C:\\windows\\system32\\cmd.exe")
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("PASS: %d command lines and answers" % (len(cases) + 9))
    return 1 if failures else 0


def main(argv):
    if len(argv) >= 4 and argv[0] == "units":
        program, work, bundles = argv[1], argv[2], argv[3]
        seed = int(os.environ.get("STATION_SEED", "21"))
        count = int(os.environ.get("STATION_UNITS", "10"))
        rest = argv[4:]
        while rest:
            if rest[0] == "--seed" and len(rest) > 1:
                seed = int(rest[1])
            elif rest[0] == "--units" and len(rest) > 1:
                count = int(rest[1])
            else:
                sys.exit(__doc__)
            rest = rest[2:]
        if program not in PACKETS or not 1 <= count <= 99:
            sys.exit(__doc__)
        return rehearse_units(program, work, bundles, seed, count)
    if len(argv) == 3 and argv[0] == "answers":
        return answers(argv[1], argv[2])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
