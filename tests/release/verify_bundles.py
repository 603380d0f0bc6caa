#!/usr/bin/env python3
"""./kit verify on bundles ./kit dist made from made-up inputs, signed with a
throwaway certificate and unsigned: a good bundle passes; a swapped image, a
program changed by one byte, a file added, another signer's certificate, an
unsigned program where --ca asks for a signed one each fail with their own
line; what is no bundle is refused with one line and exit status 2.

usage: verify_bundles.py ROOT WORK
"""

import hashlib
import io
import os
import shutil
import subprocess
import sys
import zipfile

from release_checks import end_on_faults, expect, faults, sha256

root, work = (os.path.abspath(a) for a in sys.argv[1:3])
sys.path.insert(0, os.path.join(root, "tools", "dist"))
import dist  # noqa: E402


def openssl(*arguments):
    subprocess.run(["openssl"] + list(arguments), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
keys = os.path.join(work, "keys")
os.makedirs(keys)
cert, key = os.path.join(keys, "signer.crt"), os.path.join(keys, "signer.key")
other_cert, other_key = os.path.join(keys, "other.crt"), os.path.join(keys, "other.key")
openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
        "/CN=Made-up Verify Signer/O=Nowhere Test Works")
openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", other_key, "-out", other_cert, "-days", "2",
        "-subj", "/CN=Made-up Other Signer")
os.chmod(key, 0o600)

inputs = os.path.join(root, "tests", "release", "make_inputs.py")
image_path, firmware_path = os.path.join(work, "image.bin"), os.path.join(work, "firmware.hex")
other_image = os.path.join(work, "other.bin")
subprocess.run([sys.executable, inputs, "image", image_path, "--size", "6007"], check=True)
subprocess.run([sys.executable, inputs, "image", other_image, "--size", "6007"], check=True)
with open(other_image, "r+b") as f:  # another image of the same size
    data = bytearray(f.read())
    data[:32] = hashlib.sha256(b"another image").digest()
    f.seek(0)
    f.write(data)
subprocess.run([sys.executable, inputs, "firmware", firmware_path, "--version", "2.4", "--device-code", "0x83"],
               check=True)

env = dict(os.environ)
env.pop("SOURCE_DATE_EPOCH", None)


def run(*command):
    result = subprocess.run(list(command), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return result.returncode, result.stdout, result.stderr


def make_bundles(out, *signing):
    status, stdout, stderr = run(sys.executable, os.path.join(root, "tools", "dist", "dist.py"), "--fpga-bitstream",
                                 image_path, "--firmware", firmware_path, "--out", out, "--build-dir",
                                 os.path.join(work, "build"), *signing)
    if status != 0:
        print(stdout + stderr)
        sys.exit("FAIL: dist refused the made-up inputs")
    return {name.split("-", 1)[0]: os.path.join(out, name) for name in os.listdir(out) if name.endswith(".zip")}


signed = make_bundles(os.path.join(work, "signed"), "--sign-cert", cert, "--sign-key", key)
unsigned = make_bundles(os.path.join(work, "unsigned"))
expect(set(signed) == {"Brannic", "Zelvane"} and set(unsigned) == {"Brannic", "Zelvane"},
       "dist did not write both bundles: %s %s" % (signed, unsigned))


def entries(path):
    with zipfile.ZipFile(path) as archive:
        folder = archive.infolist()[0].filename.split("/", 1)[0]
        return folder, [(i.filename.split("/", 1)[1], archive.read(i)) for i in archive.infolist()]


def rezip(path, name, change, sums_anew=True):
    """A copy of the bundle at `path` with `change` applied to its list of
    (entry, bytes), SHA256SUMS made anew unless told otherwise."""
    folder, files = entries(path)
    files = change([(n, d) for n, d in files])
    if sums_anew:
        files = [(n, d) for n, d in files if n != "SHA256SUMS"]
        files.append(("SHA256SUMS", "".join("%s  %s\n" % (sha256(d), n) for n, d in files).encode()))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        for n, d in files:
            archive.writestr(folder + "/" + n, d)
    out = os.path.join(work, name + ".zip")
    with open(out, "wb") as f:
        f.write(buffer.getvalue())
    return out


def replaced(entry, data):
    return lambda files: [(n, data if n == entry else d) for n, d in files]


def patched(entry, at_fraction):
    def change(files):
        out = []
        for n, d in files:
            if n == entry:
                d = bytearray(d)
                d[int(len(d) * at_fraction)] ^= 0x01
                d = bytes(d)
            out.append((n, d))
        return out
    return change


def embedded_byte(files):
    """The bundle's Zelvane.exe with one byte of its embedded firmware text changed."""
    out = []
    for n, d in files:
        if n == "Zelvane.exe":
            at = d.find(dist.scramble(dist.END_RECORD))
            d = d[:at - 40] + bytes([d[at - 40] ^ 0x01]) + d[at - 39:]
        out.append((n, d))
    return out


image_name = dist.image_file_name()
with open(other_image, "rb") as f:
    other_stored = dist.scramble(f.read())

# name | bundle | --ca | exit status | lines the verdicts must hold
cases = [
    ("signed Brannic, its signer's certificate", signed["Brannic"], cert, 0,
     ["ok       SHA256SUMS: all 7 files as listed", "ok       signature: Brannic.exe intact, signed by",
      "ok       image: Brannic.exe is pinned to the bundled", "kit verify: verified"]),
    ("signed Zelvane, its signer's certificate", signed["Zelvane"], cert, 0,
     ["ok       signature: Zelvane.exe intact", "ok       firmware: Zelvane.exe carries the HEX text"]),
    ("signed Brannic, no --ca", signed["Brannic"], None, 0, ["its chain not checked (no --ca given)"]),
    ("signed Brannic, another signer's certificate", signed["Brannic"], other_cert, 1,
     ["FAIL     Brannic.exe's signature does not verify against --ca", "kit verify: NOT verified: 1 check failed"]),
    ("image swapped, sums made anew", rezip(signed["Brannic"], "swapped", replaced(image_name, other_stored)), cert, 1,
     ["ok       SHA256SUMS", "FAIL     Brannic.exe is pinned to an image of 6007 bytes"]),
    ("image swapped, sums as they were",
     rezip(signed["Brannic"], "swapped-sums", replaced(image_name, other_stored), sums_anew=False), cert, 1,
     ["FAIL     SHA256SUMS: files whose SHA-256 differs: " + image_name, "FAIL     Brannic.exe is pinned"]),
    ("Brannic.exe changed by one byte, sums made anew",
     rezip(signed["Brannic"], "patched", patched("Brannic.exe", 0.3)), cert, 1,
     ["ok       SHA256SUMS", "FAIL     Brannic.exe was changed after it was signed"]),
    ("Zelvane.exe's firmware changed by one byte, sums made anew",
     rezip(signed["Zelvane"], "zelvane-patched", embedded_byte), cert, 1,
     ["FAIL     Zelvane.exe was changed after it was signed",
      "FAIL     Zelvane.exe does not carry the firmware text VERSIONS.txt names"]),
    ("a file added", rezip(signed["Brannic"], "added", lambda files: files + [("notes.txt", b"hello\n")],
                           sums_anew=False), cert, 1,
     ["FAIL     SHA256SUMS: files not in SHA256SUMS: notes.txt", "ok       signature"]),
    ("a listed file taken out", rezip(signed["Zelvane"], "taken-out",
                                      lambda files: [(n, d) for n, d in files if n != "station.bat"],
                                      sums_anew=False), cert, 1,
     ["FAIL     SHA256SUMS: files of SHA256SUMS missing: station.bat"]),
    ("unsigned Brannic, no --ca", unsigned["Brannic"], None, 0,
     ["unsigned Brannic.exe carries no signature", "ok       image:",
      "kit verify: verified, but unsigned: a rehearsal or development bundle, not a release"]),
    ("unsigned Zelvane, --ca given", unsigned["Zelvane"], cert, 1,
     ["unsigned Zelvane.exe carries no signature (VERSIONS.txt: Signature: none.); --ca asks for a signed program",
      "kit verify: NOT verified: 1 check failed"]),
    ("signed VERSIONS.txt on an unsigned Brannic.exe",
     rezip(signed["Brannic"], "unsigned-program", replaced("Brannic.exe", entries(unsigned["Brannic"])[1][0][1])),
     None, 1, ["FAIL     Brannic.exe carries no signature, but VERSIONS.txt names a signer"]),
]

verify_py = os.path.join(root, "tools", "dist", "verify.py")
for name, bundle, ca, status, lines in cases:
    got, stdout, stderr = run(sys.executable, verify_py, bundle, *(["--ca", ca] if ca else []))
    if not expect(got == status and all(any(l.startswith(line) or line in l for l in stdout.splitlines())
                                        for line in lines) and not stderr,
                  "%s: exit %d (expected %d)\n%s%s" % (name, got, status, stdout, stderr)):
        continue
    # Three checks, a line each, between the heading and the verdict.
    expect(len(stdout.splitlines()) == 5, "%s: not one line per check:\n%s" % (name, stdout))
    print("ok   %s" % name)

# What is no bundle.
with open(os.path.join(work, "not-a-zip.zip"), "wb") as f:
    f.write(b"PK but not a zip\n" * 10)
other_tool = os.path.join(work, "other-tool.zip")
with zipfile.ZipFile(other_tool, "w") as archive:
    archive.writestr("tool-1.0/tool.exe", b"MZ")
    archive.writestr("tool-1.0/README", b"another tool\n")
with open(os.path.join(work, "not-a-cert.pem"), "w") as f:
    f.write("not a certificate\n")
bad = [
    ("a folder", [work], "is a folder, not a bundle's zip"),
    ("a file that is not a zip", [os.path.join(work, "not-a-zip.zip")], "is not a zip file"),
    ("a zip of another tool", [other_tool], "is no bundle of the kit"),
    ("a missing file", [os.path.join(work, "missing.zip")], "cannot read"),
    ("a certificate it cannot read", [signed["Brannic"], "--ca", os.path.join(work, "missing.pem")],
     "cannot read the certificate --ca"),
    ("a file that is no certificate", [signed["Brannic"], "--ca", os.path.join(work, "not-a-cert.pem")],
     "is not a PEM certificate"),
]
for name, arguments, reason in bad:
    got, stdout, stderr = run(sys.executable, verify_py, *arguments)
    if expect(got == 2 and not stdout and len(stderr.splitlines()) == 1 and reason in stderr,
              "%s: exit %d, expected 2 with one line: %s\n%s%s" % (name, got, reason, stdout, stderr)):
        print("ok   refused: %s" % name)

end_on_faults()
shutil.rmtree(work)
print("ok   ./kit verify tells every bundle apart")
