#!/usr/bin/env python3
"""Checks a release bundle: ./kit verify BUNDLE.zip [--ca CERT]

One line per check, each with its verdict (ok, FAIL, or unsigned):
  - SHA256SUMS: every file of the bundle listed with its SHA-256, none more,
    none missing;
  - the program's Authenticode signature (osslsigncode): intact, made by the
    signer VERSIONS.txt names (its certificate's SHA-256 fingerprint and
    subject), and, with --ca, chaining to the given certificate or chain;
  - Brannic: the pin in Brannic.exe equals the bundled image, and VERSIONS.txt
    states that image and what the flash will hold;
  - Zelvane: Zelvane.exe carries the firmware VERSIONS.txt names (its HEX text
    and the bytes it writes).
Exit status 0 only when every check holds; 1 when one does not (an unsigned
bundle counts as failing when --ca is given); 2, with one line, for input
that is no bundle: a folder, a file that is not a zip, a zip of another
tool, a certificate that cannot be read.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dist  # noqa: E402  (the pin's layout, the descrambler, HEX pages)

USAGE = "usage: ./kit verify BUNDLE.zip [--ca CERT]\n"
PROGRAMS = ("Brannic", "Zelvane")
LARGEST_ENTRY = 64 * 1024 * 1024


class BadInput(Exception):
    pass


def quoted(text):
    """A value as the kit's one-line refusals quote it: in double quotes,
    control characters escaped."""
    return '"%s"' % text.encode("unicode_escape").decode("ascii").replace('"', '\\"')


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def parse_arguments(argv):
    bundle, ca = None, None
    i = 0
    while i < len(argv):
        if argv[i] == "--ca":
            if i + 1 >= len(argv) or not argv[i + 1]:
                return "--ca needs a value"
            if ca is not None:
                return "--ca is given twice"
            ca = argv[i + 1]
            i += 2
        elif argv[i].startswith("-"):
            return "unknown argument %s" % quoted(argv[i])
        elif bundle is not None:
            return "one bundle at a time, not also %s" % quoted(argv[i])
        else:
            bundle = argv[i]
            i += 1
    if bundle is None:
        return "needs a bundle: ./kit verify BUNDLE.zip [--ca CERT]"
    return bundle, ca


def read_bundle(path):
    """(program, folder, {entry: bytes}) of a kit bundle, or BadInput."""
    if os.path.isdir(path):
        raise BadInput("%s is a folder, not a bundle's zip" % quoted(path))
    try:
        with open(path, "rb"):
            pass
    except OSError as e:
        raise BadInput("cannot read %s: %s" % (quoted(path), e.strerror or e))
    if not zipfile.is_zipfile(path):
        raise BadInput("%s is not a zip file" % quoted(path))
    try:
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
            folders = {i.filename.split("/", 1)[0] for i in infos}
            if len(folders) != 1:
                raise BadInput("%s is no bundle of the kit: not one folder" % quoted(path))
            folder = folders.pop()
            program = folder.split("-", 1)[0]
            names = {i.filename for i in infos}
            if (program not in PROGRAMS or folder + "/" + program + ".exe" not in names
                    or folder + "/VERSIONS.txt" not in names or folder + "/SHA256SUMS" not in names):
                raise BadInput("%s is no bundle of the kit: no Brannic.exe or Zelvane.exe with its VERSIONS.txt "
                               "and SHA256SUMS" % quoted(path))
            files = {}
            for info in infos:
                if info.is_dir():
                    continue
                if info.file_size > LARGEST_ENTRY:
                    raise BadInput("%s holds %s of %d bytes, more than a bundle's file" % (quoted(path), info.filename,
                                                                                          info.file_size))
                files[info.filename[len(folder) + 1:]] = archive.read(info)
    except (zipfile.BadZipFile, OSError, RuntimeError) as e:
        raise BadInput("%s cannot be read as a zip: %s" % (quoted(path), e))
    return program, folder, files


def read_ca(path):
    try:
        with open(path, "rb") as f:
            text = f.read(dist.LARGEST_FIRMWARE + 1)
    except OSError as e:
        raise BadInput("cannot read the certificate --ca %s: %s" % (quoted(path), e.strerror or e))
    result = subprocess.run(["openssl", "x509", "-in", path, "-noout"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if b"-----BEGIN CERTIFICATE-----" not in text or result.returncode != 0:
        raise BadInput("--ca %s is not a PEM certificate openssl can read" % quoted(path))


def check_sums(files):
    listed = {}
    for line in files["SHA256SUMS"].decode("utf-8", "replace").splitlines():
        found = re.match(r"^([0-9a-f]{64})  (.+)$", line)
        if not found:
            return False, "SHA256SUMS has a line that is not a digest and a name: %s" % quoted(line[:60])
        listed[found.group(2)] = found.group(1)
    present = set(files) - {"SHA256SUMS"}
    if present - set(listed):
        return False, "files not in SHA256SUMS: %s" % ", ".join(sorted(present - set(listed)))
    if set(listed) - present:
        return False, "files of SHA256SUMS missing: %s" % ", ".join(sorted(set(listed) - present))
    wrong = sorted(name for name in listed if sha256(files[name]) != listed[name])
    if wrong:
        return False, "files whose SHA-256 differs: %s" % ", ".join(wrong)
    return True, "SHA256SUMS: all %d files as listed" % len(listed)


def versions_signer(versions):
    """(subject, fingerprint) VERSIONS.txt names, or None for "Signature: none."."""
    text = " ".join(versions.split())
    if "Signature: none." in text:
        return None
    found = re.search(r"is signed \(Authenticode\) by (.*?), certificate SHA-256 fingerprint ([0-9A-F:]+)", text)
    return (found.group(1), found.group(2)) if found else ("", "")


def quiet(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace")
    return result.returncode, result.stdout


def check_signature(program, exe, versions, ca, scratch):
    """(verdict, text): verdict "ok", "FAIL" or "unsigned"."""
    path = os.path.join(scratch, program + ".exe")
    with open(path, "wb") as f:
        f.write(exe)
    named = versions_signer(versions)
    status, text = quiet(["osslsigncode", "verify", "-in", path] + (["-CAfile", ca] if ca else []))
    if "No signature found" in text:
        if named is not None:
            return "FAIL", "%s.exe carries no signature, but VERSIONS.txt names a signer" % program
        return "unsigned", "%s.exe carries no signature (VERSIONS.txt: Signature: none.)" % program
    if named is None:
        return "FAIL", "%s.exe is signed, but VERSIONS.txt says Signature: none." % program
    current = re.search(r"Current message digest\s*:\s*([0-9A-F]+)", text)
    calculated = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", text)
    if not (current and calculated) or current.group(1) != calculated.group(1):
        return "FAIL", "%s.exe was changed after it was signed: its signature's digest does not match" % program
    if ca and (status != 0 or "Signature verification: ok" not in text):
        return "FAIL", "%s.exe's signature does not verify against --ca %s" % (program, ca)
    # The signer's certificate, from the signature itself.
    signature = os.path.join(scratch, program + ".sig.pem")
    status, _ = quiet(["osslsigncode", "extract-signature", "-pem", "-in", path, "-out", signature])
    if status != 0:
        return "FAIL", "cannot take the signature out of %s.exe" % program
    status, certs = quiet(["openssl", "pkcs7", "-in", signature, "-print_certs"])
    serial = re.search(r"Signer #0:.*?Serial\s*:\s*([0-9A-Fa-f]+)", text, re.S)
    signer = None
    for pem in re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", certs, re.S):
        cert = os.path.join(scratch, "cert.pem")
        with open(cert, "w") as f:
            f.write(pem + "\n")
        _, facts = quiet(["openssl", "x509", "-in", cert, "-noout", "-serial", "-fingerprint", "-sha256",
                          "-subject", "-nameopt", "utf8,sep_comma_plus_space"])
        cert_serial = re.search(r"^serial=([0-9A-Fa-f]+)$", facts, re.M)
        if serial and cert_serial and cert_serial.group(1).upper() == serial.group(1).upper():
            fingerprint = re.search(r"Fingerprint=([0-9A-F:]+)$", facts, re.M | re.I)
            subject = re.search(r"^subject=(.*)$", facts, re.M)
            signer = (subject.group(1).strip() if subject else "", fingerprint.group(1).upper() if fingerprint else "")
    if signer is None:
        return "FAIL", "the signature of %s.exe holds no certificate of its signer" % program
    if signer != named:
        return "FAIL", "%s.exe is signed by %s (%s), VERSIONS.txt names %s (%s)" % (
            program, signer[0], signer[1], named[0], named[1])
    chain = "chaining to --ca %s" % ca if ca else "its chain not checked (no --ca given)"
    return "ok", "signature: %s.exe intact, signed by %s as VERSIONS.txt names, %s" % (program, signer[0], chain)


def check_brannic(files, versions):
    name = dist.image_file_name()
    if name not in files:
        return False, "the bundle holds no %s" % name
    stored = files[name]
    try:
        pin = dist.read_pin(files["Brannic.exe"])
    except ValueError as e:
        return False, "Brannic.exe: %s" % e
    if pin is None:
        return False, "Brannic.exe carries no pin: a development build, not a release's program"
    if pin != (len(stored), sha256(stored)):
        return False, "Brannic.exe is pinned to an image of %d bytes, SHA-256 %s; the bundle's %s is %d bytes, " \
                      "SHA-256 %s" % (pin[0], pin[1], name, len(stored), sha256(stored))
    table = dist.descrambler_table()
    restore = bytearray(range(256))
    for s, r in table.items():
        restore[s] = r
    flash = stored.translate(bytes(restore))
    text = " ".join(versions.split())
    if "FPGA image: %s, %d bytes, SHA-256 %s" % (name, len(stored), sha256(stored)) not in text:
        return False, "VERSIONS.txt does not state the bundled image (%d bytes, SHA-256 %s)" % (len(stored),
                                                                                                sha256(stored))
    if "The flash will hold: %d bytes, SHA-256 %s" % (len(flash), sha256(flash)) not in text:
        return False, "VERSIONS.txt does not state what the image restores to (SHA-256 %s)" % sha256(flash)
    return True, "image: Brannic.exe is pinned to the bundled %s (%d bytes, SHA-256 %s), the flash content " \
                 "VERSIONS.txt states" % (name, len(stored), sha256(stored)[:16])


def embedded_text(exe, length, digest):
    """The firmware text of `length` bytes whose SHA-256 is `digest`, found in
    its stored form in Zelvane.exe (ending at its end-of-file record and at
    most two line-end characters), or None."""
    stored_end = dist.scramble(dist.END_RECORD)
    alphabet = set(dist.scramble(b"0123456789ABCDEF:\r\n"))
    table = dist.descrambler_table()
    restore = bytearray(range(256))
    for s, r in table.items():
        restore[s] = r
    at = exe.find(stored_end)
    while at >= 0:
        for trail in (0, 1, 2):
            end = at + len(stored_end) + trail
            start = end - length
            if start < 0 or end > len(exe):
                continue
            candidate = exe[start:end]
            if all(b in alphabet for b in candidate):
                text = candidate.translate(bytes(restore))
                if sha256(text) == digest:
                    return text
        at = exe.find(stored_end, at + 1)
    return None


def check_zelvane(files, versions):
    text = " ".join(versions.split())
    named = re.search(r"Embedded firmware HEX text \(as Zelvane parses it\): (\d+) bytes, SHA-256 ([0-9a-f]{64})\.",
                      text)
    flash_named = re.search(r"Flash bytes Zelvane writes: (\d+) pages of 512 bytes \(pages [^)]*\), "
                            r"SHA-256 ([0-9a-f]{64})\.", text)
    if not (named and flash_named):
        return False, "VERSIONS.txt names no embedded firmware text and flash bytes"
    found = embedded_text(files["Zelvane.exe"], int(named.group(1)), named.group(2))
    if found is None:
        return False, "Zelvane.exe does not carry the firmware text VERSIONS.txt names (SHA-256 %s)" % named.group(2)
    pages = dist.firmware_pages(found)
    written = b"".join(pages[p] for p in sorted(pages))
    if len(pages) != int(flash_named.group(1)) or sha256(written) != flash_named.group(2):
        return False, "the firmware Zelvane.exe carries writes other bytes than VERSIONS.txt names"
    return True, "firmware: Zelvane.exe carries the HEX text VERSIONS.txt names (SHA-256 %s), %d pages as stated" % (
        named.group(2)[:16], len(pages))


def main(argv):
    parsed = parse_arguments(argv)
    if isinstance(parsed, str):
        sys.stderr.write("kit verify: %s\n%s" % (parsed, USAGE))
        return 2
    bundle_path, ca = parsed
    for tool in ("openssl", "osslsigncode"):
        if not shutil.which(tool):
            sys.stderr.write("kit verify: needs %s, which is not installed (./kit setup installs it)\n" % tool)
            return 2
    try:
        program, folder, files = read_bundle(bundle_path)
        if ca is not None:
            read_ca(ca)
    except BadInput as problem:
        sys.stderr.write("kit verify: %s\n" % problem)
        return 2
    versions = files["VERSIONS.txt"].decode("utf-8", "replace")
    print("kit verify: %s (%s)" % (os.path.basename(bundle_path), program))
    failed = 0
    unsigned = False

    def verdict(word, text):
        nonlocal failed, unsigned
        unsigned = unsigned or word == "unsigned"
        failed += word == "FAIL" or (word == "unsigned" and ca is not None)
        print("%-8s %s" % (word, text))

    ok, text = check_sums(files)
    verdict("ok" if ok else "FAIL", text if ok else "SHA256SUMS: " + text)
    with tempfile.TemporaryDirectory(prefix="kit-verify-") as scratch:
        word, text = check_signature(program, files[program + ".exe"], versions, ca, scratch)
        verdict(word, text if word != "unsigned" or ca is None else text + "; --ca asks for a signed program")
    ok, text = check_brannic(files, versions) if program == "Brannic" else check_zelvane(files, versions)
    verdict("ok" if ok else "FAIL", text)
    if failed:
        print("kit verify: NOT verified: %d check%s failed" % (failed, "" if failed == 1 else "s"))
        return 1
    if unsigned:
        print("kit verify: verified, but unsigned: a rehearsal or development bundle, not a release")
    else:
        print("kit verify: verified")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
