#!/usr/bin/env python3
"""Release bundles: ./kit dist (--fpga-bitstream FILE | --fpga-image FILE) --firmware FILE

Writes into out/dist two zips, each named after all its bytes depend on:
  Brannic-<version>-<commit8>-image-<sha8>-<signing>.zip
                                       the program, pinned to the FPGA image
                                       it carries in its stored form under the
                                       name Brannic opens
  Zelvane-<version>-<commit8>-firmware-<major>.<minor>-<sha8>-<signing>.zip
                                       the program built with the given
                                       firmware, normalised
(<signing>: "unsigned", or "signed-" and the signer's fingerprint's first 8
hex digits)
each with the operator's guide, station.bat (the station script), VERSIONS.txt,
diagnostics/ (the recording SiUSBXp.dll and how to use it) and a SHA256SUMS
of every other file; and
SHA256SUMS beside the zips. <sha8> is the first 8 hex digits of the SHA-256
of what the flash will hold (the restored image) or of the firmware's HEX text
as given.

The steps, in order; a refusal stops at once with one line:
  1. the arguments, --out and --build-dir, the signer's certificate and key
     when given (exit status 2);
  2. the inputs, read up to their limits, checked on their own: size, text,
     zip, the firmware given as the image, a HEX text without its end record;
  3. the inputs against the kit's samples and the firmware build check, with
     the build-time tools built apart from the release tree;
  4. the release build (only now does the firmware enter a build tree), and
     the check that the program's descrambler gives back the bitstream;
     Brannic.exe pinned to the stored image; with a signer, both programs
     signed;
  5. the bundles, written into a temporary folder in the output folder and
     moved in both at the end, or neither.

The zips hold the same bytes wherever and whenever they are made from the
same commit and inputs: fixed entry order and attributes, stored entries (no
compressor version can change them), entry times from the commit
(SOURCE_DATE_EPOCH when set).
"""

import errno
import hashlib
import io
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

import timing

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
USAGE = ("usage: ./kit dist (--fpga-bitstream FILE | --fpga-image FILE) --firmware FILE [--out DIR] "
         "[--build-dir DIR] [--sign-cert FILE --sign-key FILE]\n"
         "  --fpga-bitstream FILE  the FPGA configuration as the FPGA tools write it; dist stores it\n"
         "  --fpga-image FILE      an image already in the stored (scrambled) form Brannic restores\n"
         "                         (either: 1 to 16777216 bytes)\n"
         "  --firmware FILE        the microcontroller firmware, Intel HEX text of at most 1048576\n"
         "                         bytes, built into Zelvane\n"
         "  --out DIR              where the bundles go (default out/dist)\n"
         "  --build-dir DIR        the Windows build tree for the bundle (default build/dist)\n"
         "  --sign-cert FILE       the signer's certificate (PEM; the chain may follow it) and\n"
         "  --sign-key FILE        its private key (PEM, readable by its owner only; a key with a\n"
         "                         passphrase takes it from KIT_SIGN_PASSPHRASE): both programs are\n"
         "                         signed with Authenticode, dated from the commit (both or neither)\n")

LARGEST_IMAGE = 16 * 1024 * 1024   # Brannic refuses anything larger
LARGEST_FIRMWARE = 1024 * 1024     # the firmware build check reads at most this
# The microcontroller's flash layout (tests/device/check_flash_layout.py holds
# these to device/McuFlashLayout.h): pages, and the image's identity within
# its signature page.
PAGE_SIZE = 512
PAGE_COUNT = 126
DEVICE_CODE_OFFSET = 507
VERSION_MAJOR_OFFSET = 508
VERSION_MINOR_OFFSET = 509
BLOCK = 4096                       # the unit compared with the sample image
SAMPLE_HEADER = 96                 # the sample image's first bytes, its name included
GUIDE = os.path.join("docs", "operators-guide.txt")
DIAGNOSTICS_TEXT = os.path.join("tools", "dist", "diagnostics.txt")
STATION_SCRIPT = os.path.join("tools", "dist", "station.bat")
END_RECORD = b":00000001FF"


class Refusal(Exception):
    """An input dist must not ship, or a step that failed: exit status 1."""
    status = 1


class Unreadable(Refusal):
    """An input that cannot be read: exit status 2, as ./kit's rule says."""
    status = 2


class OutProblem(Exception):
    """An --out or --build-dir that cannot be used: exit status 2."""


def say(text):
    print("kit dist: " + text, flush=True)


def parse_arguments(argv):
    """The options by name, or a line saying what is wrong with them."""
    options = {"--fpga-bitstream": None, "--fpga-image": None, "--firmware": None, "--out": None,
               "--build-dir": None, "--sign-cert": None, "--sign-key": None}
    i = 0
    while i < len(argv):
        name = argv[i]
        if name not in options:
            return "unknown argument %r" % name
        if i + 1 >= len(argv) or not argv[i + 1]:
            return name + " needs a value"
        if options[name] is not None:
            return name + " is given twice"
        options[name] = argv[i + 1]
        i += 2
    if (options["--fpga-bitstream"] is None) == (options["--fpga-image"] is None):
        return "give exactly one of --fpga-bitstream FILE and --fpga-image FILE"
    if options["--firmware"] is None:
        return "needs --firmware FILE"
    if (options["--sign-cert"] is None) != (options["--sign-key"] is None):
        return "give both --sign-cert FILE and --sign-key FILE, or neither"
    return options


def run(command, what, cwd=None, env=None):
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.stdout.write(result.stdout)
        raise Refusal(what + " failed (see above)")
    return result.stdout


def sha256(data):
    return hashlib.sha256(data).hexdigest()


# ---- step 1: where things go -------------------------------------------

def inside(path, folder):
    """True when `path` is `folder` or lies in it (both real paths)."""
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def check_out(out):
    """The output folder, or the folder it will be made in, must be a folder
    this process can write in. Probed by making and removing a folder, so
    that a read-only mount or missing permission is found before the build."""
    existing = out
    while not os.path.lexists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        if existing == out:
            raise OutProblem("--out %s is a file, not a folder" % out)
        raise OutProblem("--out %s lies under %s, which is a file" % (out, existing))
    try:
        probe = tempfile.mkdtemp(dir=existing, prefix=".kit-dist-probe-")
        os.rmdir(probe)
    except OSError as e:
        raise OutProblem("--out %s cannot be written: %s cannot take a new entry (%s)"
                         % (out, existing, e.strerror or e))


def preset_trees():
    """The build trees of the CMake presets, which ./kit build owns."""
    trees = set()
    try:
        with open(os.path.join(ROOT, "CMakePresets.json")) as f:
            presets = json.load(f).get("configurePresets", [])
    except (OSError, ValueError):
        presets = []
    for preset in presets:
        folder = preset.get("binaryDir")
        if folder:
            trees.add(os.path.realpath(folder.replace("${sourceDir}", ROOT)))
        if preset.get("name"):
            trees.add(os.path.realpath(os.path.join(ROOT, "build", preset["name"])))
    return trees


def check_build_dir(build_dir):
    real = os.path.realpath(build_dir)
    for tree in sorted(preset_trees()):
        # The tree itself, or a folder holding it; a folder inside one is its own tree.
        if inside(tree, real):
            raise OutProblem("--build-dir %s %s the preset tree %s, which ./kit build owns: "
                             "name a folder of its own" % (build_dir, "is" if tree == real else "holds",
                                                           os.path.relpath(tree, ROOT)))
    if inside(os.path.realpath(ROOT), real):
        raise OutProblem("--build-dir %s holds the kit's sources" % build_dir)
    if os.path.exists(real) and not os.path.isdir(real):
        raise OutProblem("--build-dir %s is a file, not a folder" % build_dir)


def check_no_overlap(out, build_dir, inputs):
    """No output may name an input: an input in the output folder or the
    build tree could be replaced by what dist writes."""
    out_real, build_real = os.path.realpath(out), os.path.realpath(build_dir)
    if inside(out_real, build_real) or inside(build_real, out_real):
        raise OutProblem("--out %s and --build-dir %s overlap" % (out, build_dir))
    for flag, path in inputs:
        real = os.path.realpath(path)
        if inside(real, out_real) or inside(out_real, real):
            raise OutProblem("--out %s holds the input %s %s: an output must not name an input"
                             % (out, flag, path))
        if inside(real, build_real) or inside(build_real, real):
            raise OutProblem("--build-dir %s holds the input %s %s: an output must not name an input"
                             % (build_dir, flag, path))


# ---- step 2: the inputs on their own -----------------------------------

def read_input(path, what, limit):
    """At most `limit` bytes; one more means the input is too large, and no
    more than that is ever read."""
    try:
        with open(path, "rb") as f:
            data = f.read(limit + 1)
    except OSError as e:
        raise Unreadable("cannot read the %s %s: %s" % (what, path, e.strerror or e))
    if len(data) > limit:
        raise Refusal("the %s %s is larger than %d bytes (%s)" % (
            what, path, limit, "16 MiB: Brannic refuses it" if limit == LARGEST_IMAGE
            else "1 MiB: the firmware build check reads no more"))
    return data


TEXT_BYTES = frozenset(range(0x20, 0x7F)) | {0x09, 0x0A, 0x0D}


def is_text(data):
    return not data.translate(None, bytes(TEXT_BYTES))


def check_image_alone(image, path, form, firmware, firmware_path):
    if len(image) == 0:
        raise Refusal("the FPGA %s %s is empty: Brannic refuses an empty image" % (form, path))
    same_file = os.path.realpath(path) == os.path.realpath(firmware_path)
    if same_file or image == firmware or image == scramble(firmware):
        raise Refusal("the FPGA %s %s is the firmware file given with --firmware, not an FPGA image"
                      % (form, path))
    if image.startswith(b"PK\x03\x04") or image.startswith(b"PK\x05\x06"):
        raise Refusal("the FPGA %s %s is a zip file, not an FPGA image" % (form, path))
    if is_text(image):
        kind = "an Intel HEX file" if image.lstrip(b"\r\n").startswith(b":") else "text (printable characters only)"
        raise Refusal("the FPGA %s %s is %s, not an FPGA image" % (form, path, kind))


def check_firmware_alone(firmware, path):
    if len(firmware) == 0:
        raise Refusal("the firmware %s is empty" % path)
    records = [line for line in re.split(rb"[\r\n]", firmware) if line]
    if not records or records[-1].upper() != END_RECORD:
        raise Refusal("the firmware %s does not end in the end-of-file record %s: it is cut short "
                      "or not Intel HEX" % (path, END_RECORD.decode()))


# ---- the stored form ---------------------------------------------------

def descrambler_table():
    """stored byte -> restored byte, from the table both programs are built with."""
    with open(os.path.join(ROOT, "device", "ImageDescrambler.h"), encoding="utf-8") as f:
        source = f.read()
    found = re.search(r"DescramblerTable\[\d+\]\s*=\s*\{(.*?)\};", source, re.S)
    if not found:
        raise Refusal("cannot read the substitution table of device/ImageDescrambler.h")
    pairs = re.findall(r"\{\s*0x([0-9A-Fa-f]{2})\s*,\s*0x([0-9A-Fa-f]{2})\s*\}", found.group(1))
    return {int(s, 16): int(r, 16) for s, r in pairs}


def scramble(raw):
    """The stored form of a raw image: the table read backwards, every byte
    outside it unchanged."""
    store = bytearray(range(256))
    for stored, restored in descrambler_table().items():
        store[restored] = stored
    return raw.translate(bytes(store))


# ---- step 3: the inputs against the samples and the build check -------

def build_checking_tools(build_dir):
    """The build-time tools, built with the build machine's compiler in a
    tree of their own: no firmware is configured anywhere yet."""
    tools = os.path.join(build_dir, "checking-tools")
    run(["cmake", "-S", os.path.join(ROOT, "tools"), "-B", tools, "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=Release", "-DKIT_SOURCE_ROOT=" + ROOT], "configuring the build-time tools")
    run(["cmake", "--build", tools, "--target", "make_fpga_image", "scramble", "make_firmware_hex",
         "embed_firmware"], "building the build-time tools")
    return {t: os.path.join(tools, t) for t in ("make_fpga_image", "scramble", "make_firmware_hex",
                                                "embed_firmware")}


def content_blocks(data):
    """The 4 KiB blocks of `data` (the last one may be shorter) that are not
    one byte value throughout: blank or filled blocks say nothing."""
    blocks = []
    for at in range(0, len(data), BLOCK):
        block = data[at:at + BLOCK]
        if block.count(block[:1]) != len(block):
            blocks.append(block)
    return blocks


def check_image_not_sample(given, stored, path, form, tools, scratch):
    """The kit's sample image of the same size, stored or raw, whichever flag
    named it: refused when the bytes given or their stored form start like
    it (its header names it a sample) or when most of their blocks are blocks
    of the sample, wherever they lie."""
    raw_path = os.path.join(scratch, "sample.raw.bin")
    stored_path = os.path.join(scratch, "sample.stored.bin")
    run([tools["make_fpga_image"], "--size", str(len(stored)), raw_path], "making the sample image")
    run([tools["scramble"], raw_path, stored_path], "scrambling the sample image")
    samples = []
    for sample_path in (raw_path, stored_path):
        with open(sample_path, "rb") as f:
            samples.append(f.read())
    # A stored sample given as a bitstream is stored once more by dist: the
    # bytes as given are compared too.
    for candidate in ([given, stored] if given != stored else [given]):
        blocks = content_blocks(candidate)
        for sample in samples:
            sample_blocks = set(content_blocks(sample))
            shared = sum(1 for block in blocks if block in sample_blocks)
            header = len(candidate) >= SAMPLE_HEADER and candidate[:SAMPLE_HEADER] == sample[:SAMPLE_HEADER]
            if candidate == sample or header or (blocks and 2 * shared > len(blocks)):
                raise Refusal("the FPGA %s %s is the kit's generated sample image (%d of its %d 4 KiB blocks "
                              "are the sample's): it is made up, for rehearsals only, and must never reach "
                              "a real unit" % (form, path, shared, len(blocks)))


def check_firmware_rules(firmware, path, tools, scratch):
    """The build check, reported under the name the user gave, on one line;
    returns the text the build embeds: the firmware normalised by the
    build's tool (CR LF line ends, lower-case digits, start-address records,
    extensions to the first 64 KiB), which must give the same flash bytes as
    the text given."""
    checked = os.path.join(scratch, "firmware.hex")
    normalised_path = os.path.join(scratch, "firmware.normalised.hex")
    with open(checked, "wb") as f:
        f.write(firmware)
    result = subprocess.run([tools["embed_firmware"], "--normalised", normalised_path, checked,
                             os.path.join(scratch, "checked.cpp")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        reason = "; ".join(l.strip() for l in result.stdout.replace(checked, path).splitlines() if l.strip())
        raise Refusal("the firmware %s fails the firmware build check: %s" % (path, reason))
    with open(normalised_path, "rb") as f:
        normalised = f.read()
    if firmware_pages(normalised) != firmware_pages(firmware):
        raise Refusal("the firmware %s gives other flash bytes once normalised: the kit's firmware tool "
                      "and dist disagree" % path)
    return normalised


def firmware_pages(text):
    """The flash image of a HEX text that passed the build check, as given or
    normalised: page -> 512 bytes. Address extensions (types 02 and 04) are
    followed; start addresses (03, 05) place nothing."""
    image = bytearray(b"\xff" * (PAGE_SIZE * PAGE_COUNT))
    used = set()
    base = 0
    for line in re.split(rb"[\r\n]", text):
        if not line.startswith(b":"):
            continue
        record = bytes.fromhex(line[1:].decode("ascii"))
        count, address, kind = record[0], record[1] << 8 | record[2], record[3]
        if kind == 2:
            base = (record[4] << 8 | record[5]) << 4
        elif kind == 4:
            base = (record[4] << 8 | record[5]) << 16
        if kind != 0:
            continue
        address += base
        if address + count > len(image):
            raise Refusal("the firmware has data at 0x%X, beyond the microcontroller's flash" % address)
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
    code = signature[DEVICE_CODE_OFFSET]
    major, minor = signature[VERSION_MAJOR_OFFSET], signature[VERSION_MINOR_OFFSET]
    if major == 0xFF and minor == 0xFF:
        raise Refusal("the firmware %s carries no version (bytes %d and %d of its signature page are "
                      "0xFF): Zelvane would stop every update with an unexplained question"
                      % (path, VERSION_MAJOR_OFFSET, VERSION_MINOR_OFFSET))
    return code, major, minor


def restore_with_tool(stored, tools, scratch):
    """What the flash will hold: the stored image restored by the kit's
    descrambler, the one Brannic is built with."""
    stored_path = os.path.join(scratch, "bundled.bin")
    restored_path = os.path.join(scratch, "restored.bin")
    with open(stored_path, "wb") as f:
        f.write(stored)
    run([tools["scramble"], "--restore", stored_path, restored_path], "restoring the image")
    with open(restored_path, "rb") as f:
        return f.read()


# ---- step 4: the build -------------------------------------------------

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


def build_programs(build_dir, firmware_copy):
    run(["cmake", "--preset", "win32", "-B", build_dir, "-DKIT_FIRMWARE_HEX=" + firmware_copy],
        "configuring " + build_dir, cwd=ROOT)
    run(["cmake", "--build", build_dir, "--target", "Brannic", "Zelvane", "SiUSBXpRecorder"],
        "building the programs")
    files = {}
    for name, path in (("Brannic", "Brannic.exe"), ("Zelvane", "Zelvane.exe"),
                       ("recorder", os.path.join("recorder", "SiUSBXp.dll"))):
        with open(os.path.join(build_dir, path), "rb") as f:
            files[name] = f.read()
    return files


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
    for name in ("Brannic", "Zelvane"):
        found = version_value(programs[name], "FileVersion")
        if found != version + ".0":
            raise Refusal("%s.exe carries version %s, not %s.0 from the file VERSION" % (name, found, version))
    if "REHEARSAL" in (version_value(programs["Zelvane"], "FileDescription") or "REHEARSAL"):
        raise Refusal("the Zelvane.exe built is a rehearsal build")


# Brannic's release pin: a 64-byte resource, built empty (the marker, then 0s)
# and filled by dist before the program is signed: the marker, the kind
# (1: pinned), 4 bytes of 0, the stored image's size and its SHA-256, numbers
# little-endian (shell/Services_win32.cpp reads it).
PIN_MARKER = b"ZQKIT-IMAGE-PIN\0"
PIN_SIZE = 64


def pin_bytes(stored):
    return PIN_MARKER + struct.pack("<IIQ", 1, 0, len(stored)) + hashlib.sha256(stored).digest()


def read_pin(program):
    """(size, SHA-256 hex) of the pin in a Brannic.exe, None when it carries
    the empty pin of a development build; raises ValueError when the program
    holds no pin resource or more than one."""
    if program.count(PIN_MARKER) != 1:
        raise ValueError("the program holds %d release pin resources, not one" % program.count(PIN_MARKER))
    at = program.find(PIN_MARKER)
    kind, zero, size = struct.unpack("<IIQ", program[at + 16:at + 32])
    if kind == 0 and program[at + 16:at + PIN_SIZE] == bytes(PIN_SIZE - 16):
        return None
    if kind != 1 or zero != 0:
        raise ValueError("the program's release pin is of an unknown kind %d" % kind)
    return size, program[at + 32:at + PIN_SIZE].hex()


def pe_checksum(program):
    """The PE header's checksum of a program and where it lies: the 16-bit
    words of the file, the checksum field left out, carries folded, plus the
    file's length."""
    pe = struct.unpack_from("<I", program, 0x3C)[0]
    field = pe + 24 + 64
    padded = program + b"\0" * (len(program) % 2)
    total = sum(word for (word,) in struct.iter_unpack("<H", padded)) - sum(struct.unpack_from("<HH", program, field))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(program)) & 0xFFFFFFFF, field


def pin_program(program, stored):
    """Brannic.exe with its empty pin filled for the stored image, and its PE
    checksum made anew when the build gave it one."""
    empty = PIN_MARKER + bytes(PIN_SIZE - len(PIN_MARKER))
    if program.count(PIN_MARKER) != 1 or program.count(empty) != 1:
        raise Refusal("Brannic.exe as built does not hold one empty release pin")
    pinned = bytearray(program.replace(empty, pin_bytes(stored)))
    _, field = pe_checksum(program)
    if struct.unpack_from("<I", program, field)[0] != 0:
        struct.pack_into("<I", pinned, field, pe_checksum(bytes(pinned))[0])
    return bytes(pinned)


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


# ---- signing ------------------------------------------------------------
# Both programs are signed with Authenticode by osslsigncode, after the build
# and before the bundles and their sums are made. The key is read only by
# openssl and osslsigncode from where it lies: it is never copied, printed
# or written anywhere, and a passphrase reaches them through a pipe, never on
# a command line. The signature is dated from the commit, and no timestamp
# server is asked, so the same commit, inputs and key give the same bytes.

PASSPHRASE_VARIABLE = "KIT_SIGN_PASSPHRASE"


def passphrase_pipe(passphrase):
    """A pipe whose read end yields the key's passphrase, or None when there
    is none. The read end is to be passed to the child and then closed."""
    if passphrase is None:
        return None
    read_end, write_end = os.pipe()
    os.write(write_end, passphrase.encode("utf-8"))
    os.close(write_end)
    return read_end


def quiet(command, pass_fds=()):
    """Runs a signing tool with no terminal to prompt on; returns its status
    and output, which the caller may show: none of them prints a key."""
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace", pass_fds=pass_fds)
    return result.returncode, result.stdout


def check_signer(cert_path, key_path):
    """The signer's certificate and key, checked before anything is built:
    both readable, the key readable and writable by its owner alone (as ssh
    asks of a private key: a key others can read is no longer the signer's
    alone, one others can write may not be the signer's at all), and the key
    the certificate's. Returns the signer record, or raises OutProblem."""
    for tool in ("openssl", "osslsigncode"):
        if not shutil.which(tool):
            raise OutProblem("signing needs %s, which is not installed (./kit setup installs it)" % tool)
    try:
        with open(cert_path, "rb") as f:
            cert = f.read(LARGEST_FIRMWARE + 1)
    except OSError as e:
        raise OutProblem("cannot read the certificate --sign-cert %s: %s" % (cert_path, e.strerror or e))
    if b"-----BEGIN CERTIFICATE-----" not in cert:
        raise OutProblem("--sign-cert %s is not a PEM certificate" % cert_path)
    status, text = quiet(["openssl", "x509", "-in", cert_path, "-noout", "-subject", "-nameopt",
                          "utf8,sep_comma_plus_space", "-fingerprint", "-sha256", "-pubkey"])
    subject = re.search(r"^subject=(.*)$", text, re.M)
    fingerprint = re.search(r"^sha256 Fingerprint=([0-9A-F:]+)$", text, re.M | re.I)
    public = re.search(r"-----BEGIN PUBLIC KEY-----.*?-----END PUBLIC KEY-----", text, re.S)
    # Windows shows a certificate's SHA-1 digest as its thumbprint.
    thumbprint_status, thumbprint_text = quiet(["openssl", "x509", "-in", cert_path, "-noout", "-fingerprint",
                                                "-sha1"])
    thumbprint = re.search(r"^sha1 Fingerprint=([0-9A-F:]+)$", thumbprint_text, re.M | re.I)
    if status != 0 or thumbprint_status != 0 or not (subject and fingerprint and public and thumbprint):
        raise OutProblem("--sign-cert %s is not a certificate openssl can read" % cert_path)
    try:
        mode = os.stat(key_path).st_mode
        if not stat.S_ISREG(mode):
            raise OutProblem("--sign-key %s is not a file" % key_path)
        with open(key_path, "rb"):
            pass
    except OSError as e:
        raise OutProblem("cannot read the key --sign-key %s: %s" % (key_path, e.strerror or e))
    if mode & 0o077:
        raise OutProblem("the key --sign-key %s can be read or changed by others than its owner (mode %04o): "
                         "chmod 600 it" % (key_path, stat.S_IMODE(mode)))
    # Taken out of the environment, so that no build step inherits it.
    passphrase = os.environ.pop(PASSPHRASE_VARIABLE, None)
    read_end = passphrase_pipe(passphrase)
    passin = "fd:%d" % read_end if read_end is not None else "pass:"
    try:
        status, key_public = quiet(["openssl", "pkey", "-in", key_path, "-passin", passin, "-pubout"],
                                   pass_fds=(read_end,) if read_end is not None else ())
    finally:
        if read_end is not None:
            os.close(read_end)
    if status != 0 or "-----BEGIN PUBLIC KEY-----" not in key_public:
        raise OutProblem("--sign-key %s is not a private key openssl can read (a key with a passphrase "
                         "takes it from %s)" % (key_path, PASSPHRASE_VARIABLE))
    if key_public.strip() != public.group(0).strip():
        raise OutProblem("the key --sign-key %s does not belong to the certificate --sign-cert %s"
                         % (key_path, cert_path))
    return {"cert": cert_path, "key": key_path, "subject": subject.group(1).strip(),
            "passphrase": passphrase, "fingerprint": fingerprint.group(1).upper(),
            "thumbprint": thumbprint.group(1).replace(":", "").lower()}


def sign_programs(programs, signer, epoch):
    """Both programs signed (SHA-256, the signature dated `epoch`); the other
    files as they were. Each program is signed in a scratch folder outside
    the build tree."""
    signed = dict(programs)
    with tempfile.TemporaryDirectory(prefix="kit-dist-sign-") as scratch:
        for name in ("Brannic", "Zelvane"):
            unsigned_path = os.path.join(scratch, name + ".exe")
            signed_path = os.path.join(scratch, name + ".signed.exe")
            with open(unsigned_path, "wb") as f:
                f.write(programs[name])
            read_end = passphrase_pipe(signer["passphrase"])
            command = ["osslsigncode", "sign", "-certs", signer["cert"], "-key", signer["key"]]
            if read_end is not None:
                command += ["-readpass", "/dev/fd/%d" % read_end]
            command += ["-h", "sha256", "-n", name, "-time", str(epoch), "-in", unsigned_path,
                        "-out", signed_path]
            try:
                status, text = quiet(command, pass_fds=(read_end,) if read_end is not None else ())
            finally:
                if read_end is not None:
                    os.close(read_end)
            if status != 0 or not os.path.isfile(signed_path):
                sys.stdout.write(text)
                raise Refusal("signing %s.exe failed (see above)" % name)
            with open(signed_path, "rb") as f:
                signed[name] = f.read()
    return signed


def signature_lines(signer, program):
    """What VERSIONS.txt says of the program's signature."""
    if signer is None:
        return ["Signature: none. %s.exe is not signed: a rehearsal or development build, not a release "
                "(operators-guide.txt, \"Who made the program\")." % program]
    return ["Signature: %s.exe is signed (Authenticode) by %s," % (program, signer["subject"]),
            "certificate SHA-256 fingerprint %s" % signer["fingerprint"],
            "(Windows shows its SHA-1 thumbprint, %s)." % signer["thumbprint"]]


# ---- step 5: the bundles -----------------------------------------------

def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def bundle_names(version, commit, flash_sha, major, minor, firmware_sha, signer):
    """Each bundle's name says all its bytes depend on: the kit's version and
    commit, the program, its image (what the flash will hold) or its firmware
    (the HEX text as given), and who signed it, or that nobody did."""
    commit_part = commit[:8] if re.match(r"^[0-9a-f]{8}", commit) else "nocommit"
    signed = "signed-%s" % signer["fingerprint"].replace(":", "").lower()[:8] if signer else "unsigned"
    return {"Brannic": "Brannic-%s-%s-image-%s-%s" % (version, commit_part, flash_sha[:8], signed),
            "Zelvane": "Zelvane-%s-%s-firmware-%d.%d-%s-%s" % (version, commit_part, major, minor,
                                                             firmware_sha[:8], signed)}


def firmware_lines(given, embedded, pages, major, minor, code):
    """What VERSIONS.txt says of Zelvane's firmware: its version and code, the
    HEX text as given and as embedded (normalised), and the bytes written."""
    used = sorted(pages)
    written = b"".join(pages[p] for p in used)
    return ["Embedded firmware: version %d.%d, device code 0x%02X." % (major, minor, code),
            "Firmware HEX text as given: %d bytes, SHA-256 %s." % (len(given), sha256(given)),
            "Embedded firmware HEX text (as Zelvane parses it): %d bytes, SHA-256 %s." % (len(embedded),
                                                                                      sha256(embedded)),
            "Given to each unit: %s (the SHA-256 of the embedded HEX text; firmwareSha256 in the log)."
            % sha256(embedded),
            "Flash bytes Zelvane writes: %d pages of %d bytes (pages %s), SHA-256 %s." % (
                len(used), PAGE_SIZE, page_ranges(used), sha256(written))]


def page_ranges(pages):
    """Sorted page numbers as ranges: "9-20, 62"."""
    ranges = []
    for page in pages:
        if ranges and ranges[-1][1] == page - 1:
            ranges[-1][1] = page
        else:
            ranges.append([page, page])
    return ", ".join("%d" % a if a == b else "%d-%d" % (a, b) for a, b in ranges)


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
            info.external_attr = (0o100755 if entry.endswith((".exe", ".dll")) else 0o100644) << 16
            archive.writestr(info, data)
    return buffer.getvalue()


def versions_text(program, version, commit, changed, lines):
    text = "%s %s\n\n" % (program, version)
    text += "Built from commit %s%s.\n" % (commit, " with local changes (not a clean release)" if changed else "")
    for line in lines:
        text += line + "\n"
    text += ("\nThe bridge maker's library SiUSBXp.dll is not part of this bundle: see\n"
             "operators-guide.txt, \"What to put next to the program\".\n"
             "diagnostics/SiUSBXp.dll is the kit's recording library, used only to\n"
             "record a session for the developers (diagnostics/README.txt).\n"
             "SHA256SUMS holds the SHA-256 of every other file of this bundle.\n")
    return text


def sums_beside(out, zips):
    """SHA256SUMS of the output folder: its earlier lines for other files,
    and one for each new zip, ordered by name."""
    lines = {}
    try:
        with open(os.path.join(out, "SHA256SUMS"), encoding="utf-8") as f:
            for line in f:
                if "  " in line:
                    digest, name = line.rstrip("\n").split("  ", 1)
                    lines[name] = digest
    except FileNotFoundError:
        pass
    for name, data in zips:
        lines[name] = sha256(data)
    return "".join("%s  %s\n" % (lines[name], name) for name in sorted(lines)).encode("utf-8")


def place(temporary, final):
    """Moves a finished file into place, never over an existing one."""
    try:
        os.link(temporary, final)
    except FileExistsError:
        raise
    except OSError as e:
        if e.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.EXDEV, errno.EMLINK):
            raise
        if os.path.lexists(final):
            raise FileExistsError(errno.EEXIST, "exists", final)
        os.rename(temporary, final)


def publish(out, zips):
    """Writes the zips (name -> bytes) into `out`, with SHA256SUMS beside
    them: all of them or, on any failure, none, and `out` as it was.
    Returns None, or the reason as one line."""
    made = []
    folder = out
    while not os.path.isdir(folder):
        made.append(folder)
        folder = os.path.dirname(folder)
    placed, temporary, done = [], None, False
    try:
        for name, _ in zips:
            if os.path.lexists(os.path.join(out, name)):
                raise FileExistsError(errno.EEXIST, "a file of this name exists", os.path.join(out, name))
        os.makedirs(out, exist_ok=True)
        temporary = tempfile.mkdtemp(dir=out, prefix=".kit-dist-partial-")
        files = list(zips) + [("SHA256SUMS", sums_beside(out, zips))]
        for name, data in files:
            with open(os.path.join(temporary, name), "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(os.path.join(temporary, name), 0o644)
        for name, _ in zips:
            place(os.path.join(temporary, name), os.path.join(out, name))
            placed.append(os.path.join(out, name))
        os.replace(os.path.join(temporary, "SHA256SUMS"), os.path.join(out, "SHA256SUMS"))
        done = True
        return None
    except FileExistsError as e:
        return "%s exists already: a bundle is never replaced" % (e.filename or "a bundle")
    except OSError as e:
        return "writing the bundles into %s failed: %s" % (out, e.strerror or e)
    finally:
        if temporary:
            shutil.rmtree(temporary, ignore_errors=True)
        if not done:
            for path in placed:
                os.unlink(path)
            for folder in made:
                try:
                    os.rmdir(folder)
                except OSError:
                    pass


def refuse(text, out, status=1):
    sys.stderr.write("kit dist: refused: %s; nothing was written to %s\n" % (text, out))
    return status


def main(argv):
    options = parse_arguments(argv)
    if isinstance(options, str):
        sys.stderr.write("kit dist: %s\n%s" % (options, USAGE))
        return 2
    out = os.path.abspath(options["--out"] or os.path.join(ROOT, "out", "dist"))
    build_dir = os.path.abspath(options["--build-dir"] or os.path.join(ROOT, "build", "dist"))
    form, image_flag = ("bitstream", "--fpga-bitstream") if options["--fpga-bitstream"] else ("image", "--fpga-image")
    image_path, firmware_path = options[image_flag], options["--firmware"]
    signer = None

    # Step 1: every place dist writes, before anything is read or built.
    try:
        check_out(out)
        check_build_dir(build_dir)
        signing_inputs = []
        if options["--sign-cert"] is not None:
            signing_inputs = [("--sign-cert", options["--sign-cert"]), ("--sign-key", options["--sign-key"])]
        check_no_overlap(out, build_dir, [(image_flag, image_path), ("--firmware", firmware_path)] + signing_inputs)
        if signing_inputs:
            signer = check_signer(options["--sign-cert"], options["--sign-key"])
    except OutProblem as problem:
        sys.stderr.write("kit dist: %s\n" % problem)
        return 2

    firmware_copy = None
    try:
        with open(os.path.join(ROOT, "VERSION")) as f:
            version = f.readline().strip()
        # Step 2: the inputs, read up to their limits, on their own.
        image = read_input(image_path, "FPGA " + form, LARGEST_IMAGE)
        firmware = read_input(firmware_path, "firmware", LARGEST_FIRMWARE)
        check_image_alone(image, image_path, form, firmware, firmware_path)
        check_firmware_alone(firmware, firmware_path)
        stored = scramble(image) if form == "bitstream" else image
        with open(os.path.join(ROOT, GUIDE), encoding="utf-8") as f:
            guide = crlf(f.read())
        with open(os.path.join(ROOT, DIAGNOSTICS_TEXT), encoding="utf-8") as f:
            diagnostics = crlf(f.read())
        # cmd.exe can miss a label of a batch file with LF line ends: CRLF always.
        with open(os.path.join(ROOT, STATION_SCRIPT), encoding="ascii", newline="") as f:
            station = crlf(f.read())
        commit, changed, epoch = source_facts()

        # Step 3: against the samples and the build check.
        tools = build_checking_tools(build_dir)
        with tempfile.TemporaryDirectory() as scratch:
            check_image_not_sample(image, stored, image_path, form, tools, scratch)
            embedded = check_firmware_rules(firmware, firmware_path, tools, scratch)
            pages = firmware_pages(embedded)
            check_firmware_not_sample(pages, firmware_path, tools, scratch)
            flash = restore_with_tool(stored, tools, scratch)
        code, major, minor = firmware_facts(pages, firmware_path)
        if form == "bitstream" and flash != image:
            raise Refusal("the stored image does not restore to the bitstream %s: the kit's "
                          "descrambler and its table disagree" % image_path)
        names = bundle_names(version, commit, sha256(flash), major, minor, sha256(firmware), signer)
        # A bundle's bytes follow from its name: one already there is kept
        # if the new one is the same, which is known once it is built.
        if all(os.path.lexists(os.path.join(out, names[p] + ".zip")) for p in ("Brannic", "Zelvane")):
            raise Refusal("%s and %s exist already: a bundle is never replaced"
                          % tuple(os.path.join(out, names[p] + ".zip") for p in ("Brannic", "Zelvane")))

        # Step 4: the release build, from a copy of the firmware at a fixed
        # place, so that where the input lay leaves no trace in the tree.
        firmware_copy = os.path.join(build_dir, "release-input", "firmware.hex")
        os.makedirs(os.path.dirname(firmware_copy), exist_ok=True)
        with open(firmware_copy, "wb") as f:
            f.write(embedded)
        say("building Brannic and Zelvane %s with firmware %d.%d in %s" % (version, major, minor, build_dir))
        programs = build_programs(build_dir, firmware_copy)
        check_programs(programs, version)
        # The bundle's Brannic knows its image, before the signature covers it.
        programs["Brannic"] = pin_program(programs["Brannic"], stored)
        if signer:
            say("signing Brannic.exe and Zelvane.exe for %s" % signer["subject"])
            programs = sign_programs(programs, signer, epoch)
        image_name = image_file_name()
        # Each bundled guide gives its own program's times, for its image or
        # its firmware alone.
        guides = {"Brannic": timing.insert_timing(guide, len(image), None),
                  "Zelvane": timing.insert_timing(guide, None, len(pages))}
    except Refusal as refusal:
        # A refused firmware stays in no build tree, where a later build could embed it.
        if firmware_copy and os.path.exists(firmware_copy):
            os.unlink(firmware_copy)
        return refuse(refusal, out, refusal.status)
    except OSError as e:
        return refuse("%s: %s" % (e.filename or "a file", e.strerror or e), out)

    # Step 5: the bundles.
    diagnostics_files = [("diagnostics/SiUSBXp.dll", programs["recorder"]),
                         ("diagnostics/README.txt", diagnostics)]
    image_lines = ["FPGA image: %s, %d bytes, SHA-256 %s (the stored form Brannic restores)."
                   % (image_name, len(stored), sha256(stored)),
                   "Brannic.exe is pinned to that image: it writes no other file.",
                   "Given to each unit: %s (the SHA-256 of %s; imageSha256 in the log)." % (sha256(stored),
                                                                                          image_name),
                   "The flash will hold: %d bytes, SHA-256 %s (the image restored)." % (len(flash), sha256(flash))]
    image_lines += signature_lines(signer, "Brannic")
    brannic = bundle(names["Brannic"], [
        ("Brannic.exe", programs["Brannic"]),
        (image_name, stored),
        ("operators-guide.txt", guides["Brannic"]),
        ("station.bat", station),
        ("VERSIONS.txt", crlf(versions_text("Brannic", version, commit, changed, image_lines))),
    ] + diagnostics_files, epoch)
    zelvane = bundle(names["Zelvane"], [
        ("Zelvane.exe", programs["Zelvane"]),
        ("operators-guide.txt", guides["Zelvane"]),
        ("station.bat", station),
        ("VERSIONS.txt", crlf(versions_text("Zelvane", version, commit, changed,
                                            firmware_lines(firmware, embedded, pages, major, minor, code)
                                            + signature_lines(signer, "Zelvane")))),
    ] + diagnostics_files, epoch)
    zips = [(names["Brannic"] + ".zip", brannic), (names["Zelvane"] + ".zip", zelvane)]
    kept = []
    for name, data in zips:
        path = os.path.join(out, name)
        if os.path.lexists(path):
            with open(path, "rb") as f:
                if f.read(len(data) + 1) != data:
                    return refuse("%s exists already with other bytes: a bundle is never replaced" % path, out)
            kept.append((name, data))
    new = [z for z in zips if z not in kept]
    failure = publish(out, new)
    if failure:
        return refuse(failure, out)
    for name, data in kept:
        say("kept %s: the bundle already there is byte for byte this one" % os.path.join(out, name))
    for name, data in new:
        say("wrote %s (%d bytes)" % (os.path.join(out, name), len(data)))
    for name, data in zips:
        print("%s  %s" % (sha256(data), name))
    say("SHA256SUMS in %s lists them" % out)
    if changed:
        say("note: the working tree differs from commit %s; VERSIONS.txt says so" % commit)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
