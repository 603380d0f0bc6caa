#!/usr/bin/env python3
"""field_goals.py sessions E2E_DIR NATIVE_BUILD WIN32_BUILD
field_goals.py retimed RECORDINGS_DIR NATIVE_BUILD
field_goals.py timed TRACE IMAGE NATIVE_BUILD

The figures field_goals.sh prints, each beside its goal; exit status 1 when
one misses it. `sessions` replays every trace the recorder left in the e2e
cases' folders with the image, firmware and answers of its case; `retimed`
replays the recordings of tests/recordings/ retimed as a busy PC records
them; `timed` times the replay of a whole update's trace and its report."""
import fnmatch
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "replay"))
import trace_inputs  # noqa: E402

REPLAY = os.path.join(ROOT, "tests", "replay", "replay.sh")
SMALL = os.path.join(HERE, "SmallFirmware.hex")


def sample_facts(native):
    with open(os.path.join(native, "mcu", "EmbeddedFirmware.cpp")) as f:
        return re.search(r'EmbeddedFirmwareFacts\[\] = "([^"]*)"', f.read()).group(1)


def answers_of(transcript):
    """The person's answers to each program start's questions, in order: a
    button pressed, Return (the box's default) or Escape (No)."""
    starts, answers, asking, default = [], None, False, "yes"
    if not os.path.isfile(transcript):
        return starts
    for line in open(transcript, errors="replace"):
        line = line.rstrip()
        if re.search(r"\] started \S+\.exe", line):
            answers = []
            starts.append(answers)
        elif "box caption=" in line:
            asking, default = "buttons=Yes,No" in line, "yes"
        elif asking and answers is not None:
            match = re.search(r"\] (?:pressed (Yes|No)|key (Return|Escape))$", line)
            if re.search(r" default=(Yes|No) ", line + " "):
                default = re.search(r" default=(Yes|No) ", line + " ").group(1).lower()
            if match:
                answers.append(match.group(1).lower() if match.group(1) else default if match.group(2) == "Return" else "no")
                asking = False
    return starts


def logged_answers(folder):
    """The answers of each unattended run's questions, from the runs' logs
    (one JSON object a line), in the order the runs started."""
    import json
    runs = []
    for name in sorted(os.listdir(folder)):
        if not (name.endswith(".jsonl") or name.endswith(".log")):
            continue
        for line in open(os.path.join(folder, name), errors="replace"):
            try:
                run = json.loads(line)
            except ValueError:
                continue
            if isinstance(run, dict) and isinstance(run.get("events"), list):
                runs.append((run.get("start", ""), [str(e.get("answer", "")).lower() for e in run["events"]
                                                    if e.get("kind") == "question"]))
    return [answers for _, answers in sorted(runs)]


def image_by_notes(facts, folders):
    """A file of the size and SHA-256 the trace's image note gives, or None."""
    if facts["image"] is None:
        return None
    size, digest = facts["image"]
    for top in folders:
        for path in files_under(top, "*.bin"):
            if os.path.getsize(path) == size and trace_inputs.sha256_of(path) == (size, digest):
                return path
    return None


def files_under(top, pattern):
    """Files matching `pattern` under `top`, not following links: a Wine
    prefix's drive z: links to the whole file system."""
    found = []
    for folder, _, names in os.walk(top):
        found += [os.path.join(folder, n) for n in names if fnmatch.fnmatch(n, pattern)]
    return sorted(found)


def sessions(e2e, native, win32):
    traces = files_under(e2e, "SiUSBXp-trace-*.txt")
    traces.sort(key=lambda p: (os.path.dirname(p), os.path.getmtime(p), p))
    sample, small = sample_facts(native), trace_inputs.firmware_facts(SMALL)
    firmwares = {}
    for hex_file in files_under(win32, "*.hex") + glob.glob(os.path.join(HERE, "*.hex")):
        try:
            firmwares.setdefault(trace_inputs.firmware_facts(hex_file), hex_file)
        except trace_inputs.Refused:
            pass
    clean, results = 0, []
    by_folder = {}
    for trace in traces:
        by_folder.setdefault(os.path.dirname(trace), []).append(trace)
    for folder, found in sorted(by_folder.items()):
        starts = answers_of(os.path.join(folder, "transcript.txt"))
        logged = logged_answers(folder)
        case = os.path.relpath(folder, e2e)
        for n, trace in enumerate(found):
            try:
                facts = trace_inputs.read_facts(trace)
            except trace_inputs.Refused as refusal:
                results.append(("refused", case, os.path.basename(trace), str(refusal)))
                continue
            args = [REPLAY, trace, "--build-dir", native]
            program = trace_inputs.kit_program(facts["program"])
            if program == "brannic":
                image = os.path.join(folder, "ZQ_201201222012.bin")
                if facts["image"] is not None and (not os.path.isfile(image) or
                                                   trace_inputs.sha256_of(image) != facts["image"]):
                    image = image_by_notes(facts, [folder, e2e, win32]) or image
                if not os.path.isfile(image):
                    results.append(("no image", case, os.path.basename(trace), ""))
                    continue
                args += ["--image", image]
            elif facts["firmware"] == small:
                args += ["--program", "zelvane-small"]
            elif facts["firmware"] not in (None, sample):
                if facts["firmware"] not in firmwares:
                    results.append(("no firmware", case, os.path.basename(trace), facts["firmware"]))
                    continue
                args += ["--firmware", firmwares[facts["firmware"]]]
            if len(logged) == len(found):
                answers = logged[n]
            elif "unattended" in case or "station" in case:
                answers = ["yes" if "allow_older" in case else "no"] * 4
            else:
                answers = starts[n] if len(starts) == len(found) else [a for s in starts for a in s]
            if answers:
                args += ["--answers", ",".join(answers)]
            run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=folder)
            verdict = [l for l in run.stdout.splitlines() if l.startswith(("replay ", "replay: "))]
            verdict = verdict[0] if verdict else run.stdout.strip().splitlines()[-1:] or ["(nothing)"]
            verdict = verdict if isinstance(verdict, str) else verdict[0]
            ok = run.returncode == 0
            clean += ok
            results.append(("clean" if ok else "NOT CLEAN", case, os.path.basename(trace), verdict))
    for kind, case, name, what in results:
        print("  %-9s %s/%s: %s" % (kind, case, name, what))
    print("sessions of the e2e and station rehearsals recorded through the recorder: %d traces, %d replay clean "
          "(goal: all)" % (len(results), clean))
    return 0 if results and clean == len(results) else 1


# ---------------------------------------------------------------- retimed

LINE_TIMES = {"call": ((1, 2),), "polls": ((2, 3), (4, 5))}


def moments_of(words):
    """How many moments a call or polls line is: a run of two polls is two (the
    query after a reply and the one before the next packet, with a pause or a
    box between them); any other line one."""
    return 2 if words[0] == "polls" and words[1] == "2" else 1


def retimed(text, shift_us):
    """The recording with the nth moment's times moved on by shift_us(n) µs (entries() counts them)."""
    frequency = int(re.search(r"^note qpc-frequency (\d+)$", text, re.M).group(1))
    out, n = [], 0
    for line in text.split("\n"):
        words = line.split(" ")
        if words[0] in LINE_TIMES:
            parts = moments_of(words)
            for k, (tick, qpc) in enumerate(LINE_TIMES[words[0]]):
                us = shift_us(n + (k if parts == 2 else 0))
                words[tick] = str((int(words[tick]) + us // 1000) & 0xFFFFFFFF)
                words[qpc] = str(int(words[qpc]) + us * frequency // 1000000)
            n += parts
            line = " ".join(words)
        out.append(line)
    return "\n".join(out)


def entries(text):
    """(first ms, last ms, is a poll) of every moment of the calls and polls lines, by the counter."""
    frequency = int(re.search(r"^note qpc-frequency (\d+)$", text, re.M).group(1))
    found = []
    for line in text.split("\n"):
        words = line.split(" ")
        if words[0] == "call":
            found.append((int(words[2]) * 1000.0 / frequency,) * 2 + (words[4] == "QueryReceiveQueue",))
        elif words[0] == "polls":
            first, last = int(words[3]) * 1000.0 / frequency, int(words[5]) * 1000.0 / frequency
            if moments_of(words) == 2:
                found += [(first, first, True), (last, last, True)]
            else:
                found.append((first, last, True))
    return found


# Each recording of tests/recordings/ as CI replays it: runner, image folder, answers.
def replay_setup(name, native):
    replay = os.path.join(native, "tests", "replay")
    if name.startswith("brannic"):
        small = name in ("brannic-success", "brannic-fatal")
        return "replay_brannic", os.path.join(replay, "image" if small else "image-64k"), []
    if name == "zelvane-release":
        return "replay_zelvane_release", os.path.join(replay, "image"), []
    return "replay_zelvane_small", os.path.join(replay, "image"), ["--answers", "no,yes"] if name == "zelvane-older-no" else []


def run_runner(native, name, text):
    runner, folder, extra = replay_setup(name, native)
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(text)
    try:
        run = subprocess.run([os.path.join(native, "tests", "replay", runner), f.name] + extra, cwd=folder,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    finally:
        os.unlink(f.name)
    return run.returncode, run.stdout


def retimed_figures(recordings, native):
    widened_clean, named, total, example = 0, 0, 0, ""
    for path in sorted(glob.glob(os.path.join(recordings, "*.txt"))):
        name = os.path.basename(path)[:-4]
        text = open(path).read()
        moments = entries(text)
        # What comes after each of the program's pauses (the query before a
        # packet is asked first).
        pauses = [i for i in range(1, len(moments)) if moments[i][0] - moments[i - 1][1] >= 900]
        if not pauses:
            continue
        total += 1
        rc, output = run_runner(native, name, retimed(text, lambda n: 60000 * sum(1 for p in pauses if p <= n)))
        widened_clean += rc == 0
        if rc != 0:
            print("  NOT CLEAN with every gap after a pause 60 ms longer: %s: %s" % (name, output.splitlines()[-1]))
        first = pauses[0]
        previous = max(i for i in range(first) if not moments[i][2])
        after = min(i for i in range(first, len(moments)) if not moments[i][2])
        gap_us = int((moments[after][0] - moments[previous][0]) * 1000)
        rc, output = run_runner(native, name, retimed(text, lambda n: gap_us * 3 // 10 if n >= first else 0))
        said = re.search(r"the program paused \d+ ms, the unit's PC \d+ ms", output)
        if rc == 1 and said:
            named += 1
            example = example or "%s: %s" % (name, said.group(0))
        else:
            print("  NOT NAMED with the first pause 30 %% longer: %s: %s" % (name, output.splitlines()[-1:]))
    print("recordings with every gap after a pause 60 ms longer: %d of %d replay clean (goal: all)" % (widened_clean, total))
    print("recordings with the first pause 30 %% longer: %d of %d diverge, named (goal: all), e.g. %s"
          % (named, total, example))
    return 0 if total and widened_clean == total and named == total else 1


# ---------------------------------------------------------------- timed

def timed(trace, image, native):
    status = 0
    scratch = tempfile.mkdtemp(prefix="field-goals-")
    try:
        shutil.copy(image, os.path.join(scratch, "ZQ_201201222012.bin"))
        start = time.monotonic()
        run = subprocess.run([os.path.join(native, "tests", "replay", "replay_brannic"), trace], cwd=scratch,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        replay_s = time.monotonic() - start
        verdict = run.stdout.strip().splitlines()[-1]
        start = time.monotonic()
        whole = subprocess.run([REPLAY, trace, "--image", image, "--build-dir", native], cwd=scratch,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        whole_s = time.monotonic() - start
        start = time.monotonic()
        report = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "report", "report.py"), "--recording",
                                 trace, "--out", os.path.join(scratch, "report.html")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        report_s = time.monotonic() - start
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    size = os.path.getsize(trace)
    print("a whole 1 MiB update's trace (%.1f MB): replayed in %.2f s (goal: at most 2 s): %s"
          % (size / 1e6, replay_s, verdict))
    print("  the same through replay.sh, its input check included: %.2f s" % whole_s)
    print("./kit report of it: %.2f s (goal: at most 5 s)%s" % (report_s, "" if report.returncode == 0 else ": FAILED"))
    if run.returncode != 0 or replay_s > 2 or report.returncode != 0 or report_s > 5:
        status = 1
    return status


def main(argv):
    argv = argv[:2] + [os.path.abspath(a) for a in argv[2:]]
    if len(argv) >= 5 and argv[1] == "sessions":
        return sessions(argv[2], argv[3], argv[4])
    if len(argv) >= 4 and argv[1] == "retimed":
        return retimed_figures(argv[2], argv[3])
    if len(argv) >= 5 and argv[1] == "timed":
        return timed(argv[2], argv[3], argv[4])
    print(__doc__.splitlines()[0], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
