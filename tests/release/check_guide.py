#!/usr/bin/env python3
"""Keeps the operator's guide true to the programs.

usage: check_guide.py ROOT [BRANNIC.exe ZELVANE.exe]

Every wide text literal of a program's sources (each status text, message
box text and title) must have an entry in docs/operators-guide.txt for that
program, and every text of the guide's entries must be one of the program's
literals. With the built programs given, each of those literals must also be
in the program's file, so that the sources read are the ones that were built.

The guide's sections are numbered once each, 1, 2, ... in order (5.1,
5.2, ... within a section), and every reference to one, in the guide, the
README and the bundle's diagnostics note, names an existing section by its
number and the start of its title: 'section 7 ("How long it takes")',
'sections 2 ("Running Brannic") and 3 ("Running Zelvane")', or by its
title alone: 'section "Recording a session for the developers"'.

An entry may end in promises about the unit ("Unit afterwards: flash
unchanged; FPGA running."), which the guide_outcomes tests hold against
rehearsals; here each is checked for its form: a known subject of the
program with known states, "after Yes" and "after No" only on questions.
"""

import os
import re
import sys

# Which program each folder of program code is linked into.
PROGRAM_FOLDERS = {
    "shell": ("Brannic", "Zelvane"),
    "services": ("Brannic", "Zelvane"),
    "usb": ("Brannic", "Zelvane"),
    "device": ("Brannic", "Zelvane"),
    "fpga": ("Brannic",),
    "mcu": ("Zelvane",),
}
# Folders of no program: the simulated device, the recording library (which
# shows no text), tests, build tools.
OTHER_FOLDERS = {"sim", "recorder", "tests", "tools", "bench", "fuzz", "build", "out", "docs", "cmake"}

GUIDE = os.path.join("docs", "operators-guide.txt")
ENTRY = re.compile(r'^  \[(Both|Brannic|Zelvane)\b[^\]]*\]\s+"')
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
TOKEN = re.compile(r'''//[^\n]*|/\*.*?\*/|(L|u8|u|U)?"((?:[^"\\\n]|\\.)*)"|'(?:[^'\\\n]|\\.)*'|\s+|\w+|[^"'/\s\w]|/''',
                   re.S)
CONVERSION = re.compile(r"%[-+ #0]*[0-9]*(?:\.[0-9]+)?[a-zA-Z%]")


# The states each program's promises may name, by subject; the rehearsal
# tests (tests/release/GuideOutcomes*.cpp) observe exactly these.
PROMISE_STATES = {
    "Brannic": {
        "flash": {"unchanged", "rewritten", "incomplete"},
        "FPGA": {"running", "held in reset"},
    },
    "Zelvane": {
        "firmware": {"unchanged", "rewritten", "incomplete"},
        "runs": {"its application", "its bootloader until power-cycled",
                 "its bootloader, also after a power cycle"},
        "flash": {"locked", "unlocked"},
    },
}
PROMISE = re.compile(r"^ {6}Unit (afterwards|after Yes|after No):")


def promise_faults(root):
    """Promises of the guide whose form is wrong, as fault lines."""
    faults = []
    with open(os.path.join(root, GUIDE), encoding="utf-8") as f:
        lines = f.read().split("\n")
    entry, question, pending, at = None, False, None, 0
    for number, line in enumerate(lines, 1):
        head = ENTRY.match(line)
        if head:
            if not entry or not previous_was_entry:
                entry, question = head.group(1), False
            question = question or " question" in line.split("]")[0]
        previous_was_entry = bool(head)
        promise = PROMISE.match(line)
        if promise:
            pending, at = line.strip(), number
            when = promise.group(1)
            if entry not in PROMISE_STATES:
                faults.append("%s:%d: a promise of an entry of %s" % (GUIDE, number, entry))
            elif when != "afterwards" and not question:
                faults.append("%s:%d: \"%s\" on an entry that asks nothing" % (GUIDE, number, when))
        elif pending is not None and line.startswith("      "):
            pending += " " + line.strip()
        elif pending is not None:
            faults.append("%s:%d: a promise ends with a full stop" % (GUIDE, at))
            pending = None
        if pending is not None and pending.endswith("."):
            body = pending.split(":", 1)[1].strip()[:-1]
            for part in body.split("; "):
                states = PROMISE_STATES.get(entry, {})
                subject = next((s for s in states if part.startswith(s + " ")), None)
                if subject is None:
                    faults.append("%s:%d: %r names no subject of %s" % (GUIDE, at, part, entry))
                    continue
                for state in part[len(subject) + 1:].split(" or "):
                    if state not in states[subject]:
                        faults.append("%s:%d: %s %r is no state the rehearsals observe (%s)"
                                      % (GUIDE, at, subject, state, ", ".join(sorted(states[subject]))))
            pending = None
        if not line.strip():
            entry = None
    return faults


# Where the guide's sections are referred to.
REFERRING = (GUIDE, "README.md", os.path.join("tools", "dist", "diagnostics.txt"))
HEADING = re.compile(r"^(\d+)\. (\S.*)$")
SUBHEADING = re.compile(r"^(\d+)\.(\d+) \S")
# "section 7", "Section 7", "sections 2 ... and 3 ...", each number with its
# title or not; or a title alone.
REFERENCE = re.compile(r'\b[Ss]ections? ((?:\d+(?: \("[^"]*"\))?(?:, | and | or )?)+)|\b[Ss]ection "([^"]*)"')
NUMBERED = re.compile(r'(\d+)(?: \("([^"]*)"\))?')


def section_headings(lines):
    """number -> title, and faults of the numbering."""
    faults, titles, last, last_sub = [], {}, 0, 0
    for number, line in enumerate(lines, 1):
        below = lines[number] if number < len(lines) else ""
        head = HEADING.match(line)
        if head and re.fullmatch(r"-{3,}", below) and len(below) == len(line):
            n = int(head.group(1))
            if n in titles:
                faults.append("%s:%d: a second section numbered %d" % (GUIDE, number, n))
            elif n != last + 1:
                faults.append("%s:%d: section %d follows section %d" % (GUIDE, number, n, last))
            titles.setdefault(n, head.group(2))
            last, last_sub = n, 0
            continue
        sub = SUBHEADING.match(line)
        if sub:
            n, m = int(sub.group(1)), int(sub.group(2))
            if n != last or m != last_sub + 1:
                faults.append("%s:%d: subsection %d.%d in section %d after %d.%d"
                              % (GUIDE, number, n, m, last, last, last_sub))
            last_sub = m
    return titles, faults


def title_fits(given, title):
    """The title given is the start of the heading's, case and line breaks aside."""
    given, title = " ".join(given.split()).lower(), " ".join(title.split()).lower()
    return title == given or title.startswith(given + " ")


def reference_faults(root):
    """Section references that name no section, or another one, as fault lines."""
    with open(os.path.join(root, GUIDE), encoding="utf-8") as f:
        titles, faults = section_headings(f.read().split("\n"))
    for name in REFERRING:
        path = os.path.join(root, name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        # A reference may run over a line break: each line is read with the next.
        for number, line in enumerate(lines, 1):
            pair = line + " " + (lines[number].strip() if number < len(lines) else "")
            for ref in REFERENCE.finditer(pair):
                if ref.start() >= len(line):
                    continue
                if ref.group(2) is not None:
                    if not any(title_fits(ref.group(2), t) for t in titles.values()):
                        faults.append("%s:%d: section \"%s\" is no section of the guide" % (name, number, ref.group(2)))
                    continue
                for part in NUMBERED.finditer(ref.group(1)):
                    n, given = int(part.group(1)), part.group(2)
                    if n not in titles:
                        faults.append("%s:%d: section %d is no section of the guide" % (name, number, n))
                    elif given is None:
                        faults.append("%s:%d: section %d is named without its title (\"%s\")"
                                      % (name, number, n, titles[n].capitalize()))
                    elif not title_fits(given, titles[n]):
                        faults.append("%s:%d: section %d is \"%s\", not \"%s\"" % (name, number, n, titles[n], given))
    return faults


def unescape(body):
    return body.encode("latin-1", "backslashreplace").decode("unicode_escape")


def wide_literals(source):
    """Every wide string literal, adjacent pieces joined."""
    found = []
    pieces, wide = None, False
    for match in TOKEN.finditer(source):
        token = match.group(0)
        if match.group(2) is not None:
            pieces = (pieces or []) + [unescape(match.group(2) or "")]
            wide = wide or match.group(1) == "L"
            continue
        if token.isspace() or token.startswith("//") or token.startswith("/*"):
            continue
        if pieces is not None and wide:
            found.append("".join(pieces))
        pieces, wide = None, False
    if pieces is not None and wide:
        found.append("".join(pieces))
    return found


def program_literals(root):
    """program -> {literal: [file, ...]}; and faults for unknown folders."""
    literals = {"Brannic": {}, "Zelvane": {}}
    faults = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        # Folders that hold no program text are not read at all: the build
        # tree changes under a running test suite.
        if not os.path.isdir(path) or folder.startswith(".") or folder in OTHER_FOLDERS:
            continue
        for base, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                file_path = os.path.join(base, name)
                with open(file_path, encoding="utf-8") as f:
                    texts = wide_literals(f.read())
                if not texts:
                    continue
                if folder not in PROGRAM_FOLDERS:
                    faults.append("%s: wide texts in folder %s/, which the guide check does not know: "
                                  "add it to PROGRAM_FOLDERS" % (os.path.relpath(file_path, root), folder))
                    continue
                for program in PROGRAM_FOLDERS[folder]:
                    for text in texts:
                        literals[program].setdefault(text, []).append(os.path.relpath(file_path, root))
    return literals, faults


def guide_texts(root):
    """program -> {text: line number}, from the guide's entries."""
    texts = {"Brannic": {}, "Zelvane": {}}
    with open(os.path.join(root, GUIDE), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            entry = ENTRY.match(line)
            if not entry:
                continue
            programs = ("Brannic", "Zelvane") if entry.group(1) == "Both" else (entry.group(1),)
            for quoted in QUOTED.findall(line):
                for program in programs:
                    texts[program].setdefault(unescape(quoted), number)
    return texts


def literal_pattern(literal):
    """A literal as the guide may write it: each conversion a part the
    program fills in, written <...> in the guide (a character conversion
    shows as the character), the blanks padding a formatted text left out."""
    if not CONVERSION.search(literal):
        return re.compile(re.escape(literal), re.S)
    pattern, at = "", 0
    body = literal.rstrip(" ")
    for match in CONVERSION.finditer(body):
        pattern += re.escape(body[at:match.start()])
        conversion = match.group(0)
        pattern += "%" if conversion == "%%" else "." if conversion.endswith("c") else "<[^<>]+>"
        at = match.end()
    return re.compile(pattern + re.escape(body[at:]) + " *", re.S)


def not_shown(root):
    """Literals that are no text of their own, and why."""
    sys.path.insert(0, os.path.join(root, "tools", "dist"))
    import dist
    return {
        "": "the status text of an unknown failure code: blanks only",
        "(null)": "what the text formatter writes for a missing text; no caller passes none",
        dist.image_file_name(): "the image file's name, shown inside the file texts",
    }


def main(argv):
    if len(argv) not in (1, 3):
        sys.stderr.write(__doc__)
        return 2
    root = argv[0]
    literals, faults = program_literals(root)
    guide = guide_texts(root)
    skipped = not_shown(root)
    faults += promise_faults(root)
    faults += reference_faults(root)
    for program in ("Brannic", "Zelvane"):
        if not literals[program]:
            faults.append("%s: no texts found in its sources" % program)
        patterns = {text: literal_pattern(text) for text in literals[program] if text not in skipped}
        for text, pattern in sorted(patterns.items()):
            if not any(pattern.fullmatch(g) for g in guide[program]):
                faults.append("%s shows %r (%s) but the guide has no entry for it"
                              % (program, text, ", ".join(sorted(set(literals[program][text])))))
        for text, number in sorted(guide[program].items(), key=lambda item: item[1]):
            if not any(pattern.fullmatch(text) for pattern in patterns.values()):
                faults.append("%s:%d: %s has no text %r" % (GUIDE, number, program, text))
    if len(argv) == 3:
        for program, exe in zip(("Brannic", "Zelvane"), argv[1:]):
            with open(exe, "rb") as f:
                binary = f.read()
            for text in sorted(literals[program]):
                if text and (text.encode("utf-16-le") + b"\0\0") not in binary:
                    faults.append("%s: %r from its sources is not in %s" % (program, text, exe))
    for fault in faults:
        print("guide check: " + fault)
    if faults:
        return 1
    counts = ", ".join("%s %d" % (p, len(guide[p])) for p in ("Brannic", "Zelvane"))
    print("guide check: every text of the programs has its entry in %s (%s texts)" % (GUIDE, counts))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
