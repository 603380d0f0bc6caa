#!/usr/bin/env python3
"""Release bundles: ./kit dist --fpga-image FILE --firmware FILE

Writes out/dist/Brannic-<version>.zip (the program and the given FPGA image
under the name it opens) and out/dist/Zelvane-<version>.zip (the program built
with the given firmware), each with the operator's guide, a VERSIONS.txt and a
SHA256SUMS of every other file. Refuses, before anything is written, the
kit's own sample image or sample firmware, a firmware that fails the firmware
build check, an unversioned firmware and an image Brannic would refuse.

The zips hold the same bytes wherever and whenever they are made from the
same commit and inputs: fixed entry order and attributes, stored entries (no
compressor version can change them), entry times from the commit
(SOURCE_DATE_EPOCH when set).
"""

import hashlib
import io
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

import timing

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
USAGE = ("usage: ./kit dist --fpga-image FILE --firmware FILE [--out DIR] [--build-dir DIR]\n"
         "  --out DIR        where the bundles go (default out/dist)\n"
         "  --build-dir DIR  the Windows build tree for the bundle (default build/dist)\n")

LARGEST_IMAGE = 16 * 1024 * 1024   # Brannic refuses anything larger
PAGE_SIZE = 512
PAGE_COUNT = 126
SAMPLE_HEADER = 96                 # the sample image's first bytes, its name included
GUIDE = os.path.join("docs", "operators-guide.txt")


class Refusal(Exception):
    pass


def say(text):
    print("kit dist: " + text, flush=True)


def parse_arguments(argv):
    options = {"--fpga-image": None, "--firmware": None, "--out": None, "--build-dir": None}
    i = 0
    while i < len(argv):
        name = argv[i]
        if name not in options or i + 1 >= len(argv) or options[name] is not None:
            return None
        options[name] = argv[i + 1]
        i += 2
    if options["--fpga-image"] is None or options["--firmware"] is None:
        return None
    return options


def read_input(path, what, limit=-1):
    try:
        with open(path, "rb") as f:
            return f.read(limit)
    except OSError as e:
        raise Refusal("cannot read the %s %s: %s" % (what, path, e.strerror or e))


def run(command, what, cwd=None, env=None):
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.stdout.write(result.stdout)
        raise Refusal(what + " failed (see above)")
    return result.stdout


# ---- the inputs --------------------------------------------------------

def check_image_size(image, path):
    if len(image) == 0:
        raise Refusal("the FPGA image %s is empty: Brannic refuses an empty image" % path)
    if len(image) > LARGEST_IMAGE:
        raise Refusal("the FPGA image %s is larger than 16 MiB: Brannic refuses it" % path)


def check_image_not_sample(image, path, tools, scratch):
    """The kit's sample image of any size, stored or raw, or one that starts
    like it (its header names it a sample)."""
    raw = os.path.join(scratch, "sample.raw.bin")
    stored = os.path.join(scratch, "sample.stored.bin")
    run([tools["make_fpga_image"], "--size", str(len(image)), raw], "making the sample image")
    run([tools["scramble"], raw, stored], "scrambling the sample image")
    for sample_path in (raw, stored):
        with open(sample_path, "rb") as f:
            sample = f.read()
        if image == sample or (len(image) >= SAMPLE_HEADER and image[:SAMPLE_HEADER] == sample[:SAMPLE_HEADER]):
            raise Refusal("the FPGA image %s is the kit's generated sample image: it is made up, for "
                          "rehearsals only, and must never reach a real unit" % path)


def check_firmware_rules(copy, path, tools, scratch):
    """The build check on the very bytes the build embeds, reported under
    the name the user gave."""
    result = subprocess.run([tools["embed_firmware"], copy, os.path.join(scratch, "checked.cpp")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        reason = result.stdout.strip().replace(copy, path).replace("\n", "\n  ")
        raise Refusal("the firmware %s fails the firmware build check:\n  %s" % (path, reason))


def firmware_pages(text):
    """The flash image of a HEX text that passed the build check: page -> 512 bytes."""
    image = bytearray(b"\xff" * (PAGE_SIZE * PAGE_COUNT))
    used = set()
    for line in re.split(rb"[\r\n]", text):
        if not line.startswith(b":"):
            continue
        record = bytes.fromhex(line[1:].decode("ascii"))
        count, address, kind = record[0], record[1] << 8 | record[2], record[3]
        if kind != 0:
            continue
        image[address:address + count] = record[4:4 + count]
        for at in range(address, address + count):
            used.add(at // PAGE_SIZE)
    return {page: bytes(image[page * PAGE_SIZE:(page + 1) * PAGE_SIZE]) for page in used}


def check_firmware_not_sample(pages, path, tools, scratch):
    """The kit's sample firmware, also reformatted or with some pages or its
    version changed: any used page of it that is not blank gives it away."""
    sample_path = os.path.join(scratch, "sample.hex")
    run([tools["make_firmware_hex"], sample_path], "making the sample firmware")
    with open(sample_path, "rb") as f:
        sample = firmware_pages(f.read())
    blank = b"\xff" * PAGE_SIZE
    shared = sorted(p for p in pages if pages[p] != blank and sample.get(p) == pages[p])
    if shared:
        raise Refusal("the firmware %s is the kit's generated sample firmware (page %d is the sample's): "
                      "it is made up, for rehearsals only, and must never reach a real unit" % (path, shared[0]))


def firmware_facts(pages, path):
    signature = pages[max(pages)]
    code, major, minor = signature[507], signature[508], signature[509]
    if major == 0xFF and minor == 0xFF:
        raise Refusal("the firmware %s carries no version (bytes 508 and 509 of its signature page are "
                      "0xFF): Zelvane would stop every update with an unexplained question" % path)
    return code, major, minor


# ---- the build ---------------------------------------------------------

def image_file_name():
    """The name Brannic opens, from the build-time constant both programs use."""
    pattern = re.compile(r'^#define\s+KIT_FPGA_IMAGE_FILE\s+"([^"]+)"', re.M)
    for folder, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d not in ("build", "out", ".git", "tests")]
        for name in files:
            if name.endswith(".h"):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    found = pattern.search(f.read())
                if found:
                    return found.group(1)
    raise Refusal("cannot find KIT_FPGA_IMAGE_FILE, the image file name Brannic opens")


def configure(build_dir, firmware_copy):
    run(["cmake", "--preset", "win32", "-B", build_dir, "-DKIT_FIRMWARE_HEX=" + firmware_copy],
        "configuring " + build_dir, cwd=ROOT)
    run(["cmake", "--build", build_dir, "--target", "host_tools"], "building the build-time tools")
    tools = os.path.join(build_dir, "host-tools")
    return {t: os.path.join(tools, t) for t in ("make_fpga_image", "scramble", "make_firmware_hex",
                                                "embed_firmware")}


def version_value(program, key):
    """A text of a program's version resource, e.g. FileVersion, or None."""
    at = program.find(key.encode("utf-16-le") + b"\0\0")
    if at < 0:
        return None
    at += 2 * len(key) + 2
    at += (-at) % 4  # the value starts on a 32-bit boundary
    end = at
    while end + 1 < len(program) and program[end:end + 2] != b"\0\0":
        end += 2
    return program[at:end].decode("utf-16-le")


def check_programs(programs, version):
    """The bundle's programs carry the kit's version, and Zelvane is no
    rehearsal build."""
    for name, program in programs.items():
        found = version_value(program, "FileVersion")
        if found != version + ".0":
            raise Refusal("%s.exe carries version %s, not %s.0 from the file VERSION" % (name, found, version))
    if "REHEARSAL" in (version_value(programs["Zelvane"], "FileDescription") or "REHEARSAL"):
        raise Refusal("the Zelvane.exe built is a rehearsal build")


def source_facts():
    """Commit, whether the working tree differs from it, and the entry time."""
    def git(*args):
        result = subprocess.run(["git", "-C", ROOT] + list(args), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        return result.stdout.strip() if result.returncode == 0 else None
    commit = git("rev-parse", "HEAD")
    changed = bool(git("status", "--porcelain", "--untracked-files=no")) if commit else False
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or (git("log", "-1", "--format=%ct") if commit else None)
    if not epoch or not epoch.isdigit():
        raise Refusal("cannot tell the commit's time: not a git checkout; set SOURCE_DATE_EPOCH")
    return commit or "unknown (not a git checkout)", changed, int(epoch)


# ---- the bundles -------------------------------------------------------

def sha256(data):
    return hashlib.sha256(data).hexdigest()


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def bundle(name, files, epoch):
    """Zip bytes of `files` (name -> bytes, in the order given) under folder
    `name`, with SHA256SUMS of them last."""
    sums = "".join("%s  %s\n" % (sha256(data), entry) for entry, data in files)
    entries = files + [("SHA256SUMS", sums.encode("ascii"))]
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times start in 1980
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        for entry, data in entries:
            info = zipfile.ZipInfo(name + "/" + entry, date_time=stamp)
            info.create_system = 3
            info.external_attr = (0o100755 if entry.endswith(".exe") else 0o100644) << 16
            archive.writestr(info, data)
    return buffer.getvalue()


def versions_text(program, version, commit, changed, lines):
    text = "%s %s\n\n" % (program, version)
    text += "Built from commit %s%s.\n" % (commit, " with local changes (not a clean release)" if changed else "")
    for line in lines:
        text += line + "\n"
    text += ("\nThe bridge maker's library SiUSBXp.dll is not part of this bundle: see\n"
             "operators-guide.txt, \"What to put next to the program\".\n"
             "SHA256SUMS holds the SHA-256 of every other file of this bundle.\n")
    return text


def write_atomically(path, data):
    folder = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".partial-")
    with os.fdopen(handle, "wb") as f:
        f.write(data)
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)


def main(argv):
    options = parse_arguments(argv)
    if options is None:
        sys.stderr.write(USAGE)
        return 2
    out = os.path.abspath(options["--out"] or os.path.join(ROOT, "out", "dist"))
    build_dir = os.path.abspath(options["--build-dir"] or os.path.join(ROOT, "build", "dist"))
    image_path, firmware_path = options["--fpga-image"], options["--firmware"]
    firmware_copy = None
    try:
        with open(os.path.join(ROOT, "VERSION")) as f:
            version = f.readline().strip()
        image = read_input(image_path, "FPGA image", LARGEST_IMAGE + 1)
        check_image_size(image, image_path)
        firmware = read_input(firmware_path, "firmware")
        with open(os.path.join(ROOT, GUIDE), encoding="utf-8") as f:
            guide = crlf(f.read())
        commit, changed, epoch = source_facts()

        # The firmware is built from a copy at a fixed place, so that where the
        # input lay leaves no trace in the tree.
        firmware_copy = os.path.join(build_dir, "release-input", "firmware.hex")
        os.makedirs(os.path.dirname(firmware_copy), exist_ok=True)
        with open(firmware_copy, "wb") as f:
            f.write(firmware)
        tools = configure(build_dir, firmware_copy)
        with tempfile.TemporaryDirectory() as scratch:
            check_image_not_sample(image, image_path, tools, scratch)
            check_firmware_rules(firmware_copy, firmware_path, tools, scratch)
            pages = firmware_pages(firmware)
            check_firmware_not_sample(pages, firmware_path, tools, scratch)
        code, major, minor = firmware_facts(pages, firmware_path)

        say("building Brannic and Zelvane %s with firmware %d.%d in %s" % (version, major, minor, build_dir))
        run(["cmake", "--build", build_dir, "--target", "Brannic", "Zelvane"], "building the programs")
        programs = {}
        for program in ("Brannic", "Zelvane"):
            with open(os.path.join(build_dir, program + ".exe"), "rb") as f:
                programs[program] = f.read()
        check_programs(programs, version)
        image_name = image_file_name()
        # The bundled guide's times, for this image and this firmware.
        guide = timing.insert_timing(guide, len(image), len(pages))
    except Refusal as refusal:
        # A refused firmware stays in no build tree, where a later build could embed it.
        if firmware_copy and os.path.exists(firmware_copy):
            os.unlink(firmware_copy)
        sys.stderr.write("kit dist: refused: %s\nkit dist: nothing was written to %s\n" % (refusal, out))
        return 1

    brannic = bundle("Brannic-" + version, [
        ("Brannic.exe", programs["Brannic"]),
        (image_name, image),
        ("operators-guide.txt", guide),
        ("VERSIONS.txt", crlf(versions_text("Brannic", version, commit, changed, [
            "FPGA image: %s, %d bytes, SHA-256 %s." % (image_name, len(image), sha256(image))]))),
    ], epoch)
    zelvane = bundle("Zelvane-" + version, [
        ("Zelvane.exe", programs["Zelvane"]),
        ("operators-guide.txt", guide),
        ("VERSIONS.txt", crlf(versions_text("Zelvane", version, commit, changed, [
            "Embedded firmware: version %d.%d, device code 0x%02X." % (major, minor, code),
            "Embedded firmware HEX text: %d bytes, SHA-256 %s." % (len(firmware), sha256(firmware))]))),
    ], epoch)
    os.makedirs(out, exist_ok=True)
    for program, data in (("Brannic", brannic), ("Zelvane", zelvane)):
        path = os.path.join(out, "%s-%s.zip" % (program, version))
        write_atomically(path, data)
        say("wrote %s (%d bytes)" % (path, len(data)))
    if changed:
        say("note: the working tree differs from commit %s; VERSIONS.txt says so" % commit)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
