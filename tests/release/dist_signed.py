#!/usr/bin/env python3
"""./kit dist --sign-cert FILE --sign-key FILE with a throwaway certificate
made here: the signer refused before any build when it cannot be used, both
programs signed and verified, a changed byte breaking the signature, two
signed builds giving the same bytes, the key nowhere in the bundles or the
build tree. Leaves the signed bundles unpacked in BUNDLES, laid out as
bundles_for_e2e.sh lays out the unsigned ones, for the end-to-end cases.

usage: dist_signed.py ROOT WORK BUNDLES
"""

import hashlib
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import time
import zipfile

from release_checks import end_on_faults, expect, faults, sha256

root, work, bundles = (os.path.abspath(a) for a in sys.argv[1:4])
dist_py = os.path.join(root, "tools", "dist", "dist.py")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def openssl(*arguments):
    subprocess.run(["openssl"] + list(arguments), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


shutil.rmtree(work, ignore_errors=True)
shutil.rmtree(bundles, ignore_errors=True)
keys = os.path.join(work, "keys")
os.makedirs(keys)
os.makedirs(bundles)
inputs = os.path.join(root, "tests", "release", "make_inputs.py")
image_path, firmware_path = os.path.join(bundles, "image.raw.bin"), os.path.join(bundles, "firmware.hex")
subprocess.run([sys.executable, inputs, "image", image_path, "--size", "5003"], check=True)
subprocess.run([sys.executable, inputs, "firmware", firmware_path, "--version", "2.1", "--device-code", "0x83"],
               check=True)
with open(os.path.join(root, "VERSION")) as f:
    version = f.readline().strip()

# The throwaway signer, another signer, and the first one's key under a passphrase.
cert, key = os.path.join(keys, "signer.crt"), os.path.join(keys, "signer.key")
other_cert, other_key = os.path.join(keys, "other.crt"), os.path.join(keys, "other.key")
locked_key, passphrase = os.path.join(keys, "signer-locked.key"), "made-up passphrase 7141"
subject = "/CN=Made-up Bench Signer/O=Nowhere Test Works"
openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", subject)
openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", other_key, "-out", other_cert, "-days", "2",
        "-subj", "/CN=Made-up Other Signer")
openssl("pkey", "-in", key, "-aes256", "-passout", "pass:" + passphrase, "-out", locked_key)
for path in (key, other_key, locked_key):
    os.chmod(path, 0o600)
shared_key = os.path.join(keys, "shared.key")
shutil.copy(key, shared_key)
os.chmod(shared_key, 0o644)
cert_as_key = os.path.join(keys, "certificate-as.key")
shutil.copy(cert, cert_as_key)
os.chmod(cert_as_key, 0o600)
group_key = os.path.join(keys, "group.key")
shutil.copy(key, group_key)
os.chmod(group_key, 0o640)
key_der = subprocess.run(["openssl", "pkey", "-in", key, "-outform", "DER"], stdout=subprocess.PIPE,
                         check=True).stdout
key_pem_lines = [l for l in read(key).splitlines() if l and not l.startswith(b"-----")]
cert_der = subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], stdout=subprocess.PIPE,
                          check=True).stdout
fingerprint = ":".join("%02X" % b for b in hashlib.sha256(cert_der).digest())
thumbprint = hashlib.sha1(cert_der).hexdigest()

build = os.path.join(work, "build")
env = dict(os.environ)
env.pop("SOURCE_DATE_EPOCH", None)
env.pop("KIT_SIGN_PASSPHRASE", None)


def run_dist(out, *arguments, passphrase_given=None):
    run_env = dict(env)
    if passphrase_given is not None:
        run_env["KIT_SIGN_PASSPHRASE"] = passphrase_given
    return subprocess.run([sys.executable, dist_py, "--fpga-bitstream", image_path, "--firmware", firmware_path,
                           "--out", out, "--build-dir", build] + list(arguments),
                          env=run_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)


def shows_key(text):
    return any(line.decode("ascii") in text for line in key_pem_lines) or passphrase in text


# A signer that cannot be used: one line, status 2, before anything is
# built or written. | the flags | what the line must say | the passphrase set
refused_out = os.path.join(work, "refused-out")
refusals = [
    (["--sign-cert", cert], "give both --sign-cert FILE and --sign-key FILE, or neither", None),
    (["--sign-key", key], "give both --sign-cert FILE and --sign-key FILE, or neither", None),
    (["--sign-cert", cert, "--sign-key", os.path.join(keys, "missing.key")], "cannot read the key --sign-key", None),
    (["--sign-cert", os.path.join(keys, "missing.crt"), "--sign-key", key], "cannot read the certificate", None),
    (["--sign-cert", cert, "--sign-key", keys], "is not a file", None),
    (["--sign-cert", cert, "--sign-key", shared_key], "others than its owner (mode 0644)", None),
    (["--sign-cert", cert, "--sign-key", group_key], "others than its owner (mode 0640)", None),
    (["--sign-cert", cert, "--sign-key", other_key], "does not belong to the certificate", None),
    (["--sign-cert", other_cert, "--sign-key", key], "does not belong to the certificate", None),
    (["--sign-cert", key, "--sign-key", key], "is not a PEM certificate", None),
    (["--sign-cert", cert, "--sign-key", cert_as_key], "is not a private key openssl can read", None),
    (["--sign-cert", cert, "--sign-key", locked_key], "takes it from KIT_SIGN_PASSPHRASE", None),
    (["--sign-cert", cert, "--sign-key", locked_key], "is not a private key openssl can read", "not the passphrase"),
    (["--sign-cert", cert, "--sign-key", key, "--sign-key", key], "--sign-key is given twice", None),
]
for flags, reason, given in refusals:
    result = run_dist(refused_out, *flags, passphrase_given=given)
    case = " ".join(os.path.basename(f) for f in flags)
    lines = result.stderr.splitlines()
    expect(result.returncode == 2, "%s: status %d, not 2" % (case, result.returncode))
    expect(lines and reason in lines[0], "%s: the refusal lacks %r: %s" % (case, reason, result.stderr))
    expect(len(lines) == 1 or (len(lines) > 1 and lines[1].startswith("usage:")),
           "%s: not one line: %s" % (case, result.stderr))
    expect(not shows_key(result.stdout + result.stderr), "%s: the key or its passphrase was printed" % case)
    expect(not os.path.exists(build) and not os.path.exists(refused_out),
           "%s: refused only after making the build tree or output folder" % case)
    shutil.rmtree(build, ignore_errors=True)
    shutil.rmtree(refused_out, ignore_errors=True)
# A key inside the output folder or the build tree would be written beside
# the bundles or kept in the tree.
for where in (refused_out, build):
    os.makedirs(where)
    inside = os.path.join(where, "signer.key")
    shutil.copy(key, inside)
    os.chmod(inside, 0o600)
    result = run_dist(refused_out, "--sign-cert", cert, "--sign-key", inside)
    expect(result.returncode == 2 and "an output must not name an input" in result.stderr,
           "a key in %s was not refused: %s" % (where, result.stderr))
    shutil.rmtree(where)

# Three builds from one tree: unsigned, signed, and signed again with the
# same key under its passphrase.
outs = {name: os.path.join(work, "out-" + name) for name in ("unsigned", "signed", "again")}
runs = {"unsigned": run_dist(outs["unsigned"]),
        "signed": run_dist(outs["signed"], "--sign-cert", cert, "--sign-key", key),
        "again": run_dist(outs["again"], "--sign-cert", cert, "--sign-key", locked_key, passphrase_given=passphrase)}
for name, result in runs.items():
    print(result.stdout, end="")
    print(result.stderr, end="")
    expect(not shows_key(result.stdout + result.stderr), "%s build: the key or its passphrase was printed" % name)
    if not expect(result.returncode == 0, "the %s build failed" % name):
        end_on_faults()


def bundle_files(out):
    """program -> {entry: bytes} of the two zips in `out`."""
    found = {}
    for zip_name in sorted(os.listdir(out)):
        if zip_name.endswith(".zip"):
            with zipfile.ZipFile(os.path.join(out, zip_name)) as archive:
                program = zip_name.split("-", 1)[0]
                found[program] = {i.filename.split("/", 1)[1]: archive.read(i) for i in archive.infolist()}
    return found


files = {name: bundle_files(out) for name, out in outs.items()}
# A signed bundle is named apart from the unsigned one: by its signer.
signer_fingerprint = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"],
                                    stdout=subprocess.PIPE, text=True, check=True).stdout.split("=", 1)[1]
signed_part = "-signed-" + signer_fingerprint.replace(":", "").strip().lower()[:8] + ".zip"
expect(sorted(os.listdir(outs["signed"])) ==
       sorted(n.replace("-unsigned.zip", signed_part) for n in os.listdir(outs["unsigned"])) and
       all(n.endswith("-unsigned.zip") for n in os.listdir(outs["unsigned"]) if n != "SHA256SUMS"),
       "the signed bundles are not the unsigned ones' names with their signer's: %s, %s"
       % (sorted(os.listdir(outs["signed"])), sorted(os.listdir(outs["unsigned"]))))
# Reproducible: the same key gives the same bytes, bundles and sums.
for name in os.listdir(outs["signed"]):
    expect(read(os.path.join(outs["signed"], name)) == read(os.path.join(outs["again"], name)),
           "%s differs between two signed builds with the same key" % name)

commit_time = int(subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"], stdout=subprocess.PIPE,
                                 text=True, check=True).stdout)
moment = time.gmtime(commit_time)
signing_time = "%s %2d %02d:%02d:%02d %d GMT" % (time.strftime("%b", moment), moment.tm_mday, moment.tm_hour,
                                                 moment.tm_min, moment.tm_sec, moment.tm_year)


def verify(path, ca):
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    return result.returncode == 0, result.stdout


def first_section_middle(program):
    """An offset in the middle of the first section's bytes: code the
    signature's digest covers."""
    pe = struct.unpack_from("<I", program, 0x3C)[0]
    optional_size = struct.unpack_from("<H", program, pe + 20)[0]
    section = pe + 24 + optional_size
    raw_size, raw_at = struct.unpack_from("<II", program, section + 16)
    return raw_at + raw_size // 2


def without_checksum(program):
    """The program with its PE checksum field zeroed."""
    pe = struct.unpack_from("<I", program, 0x3C)[0]
    return program[:pe + 88] + b"\0\0\0\0" + program[pe + 92:]


scratch = os.path.join(work, "checks")
os.makedirs(scratch)
for program in ("Brannic", "Zelvane"):
    exe = program + ".exe"
    signed, unsigned = files["signed"][program][exe], files["unsigned"][program][exe]
    path = os.path.join(scratch, exe)
    with open(path, "wb") as f:
        f.write(signed)
    ok, text = verify(path, cert)
    expect(ok and "Signature verification: ok" in text, "%s: the signature does not verify:\n%s" % (exe, text))
    expect("Subject: " + subject in text, "%s: not signed by %s:\n%s" % (exe, subject, text))
    expect("Signing time: " + signing_time in text, "%s: the signing time is not the commit's (%s):\n%s"
           % (exe, signing_time, text))
    expect("Timestamp is not available" in text, "%s: carries a timestamp from a server" % exe)
    ok, text = verify(path, other_cert)
    expect(not ok, "%s verifies against another signer's certificate" % exe)
    # One changed byte of code breaks it.
    changed = bytearray(signed)
    changed[first_section_middle(signed)] ^= 0x01
    changed_path = os.path.join(scratch, program + ".changed.exe")
    with open(changed_path, "wb") as f:
        f.write(changed)
    ok, text = verify(changed_path, cert)
    expect(not ok and "MISMATCH" in text.upper(), "%s with a byte changed still verifies:\n%s" % (exe, text))
    # Signing added the signature and nothing else.
    stripped_path = os.path.join(scratch, program + ".stripped.exe")
    removed = subprocess.run(["osslsigncode", "remove-signature", "-in", path, "-out", stripped_path],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    expect(removed and without_checksum(read(stripped_path)) == without_checksum(unsigned),
           "%s: the signed program without its signature is not the unsigned program" % exe)
    expect(signed != unsigned, "%s: the signed program is the unsigned one" % exe)
    unsigned_path = os.path.join(scratch, program + ".unsigned.exe")
    with open(unsigned_path, "wb") as f:
        f.write(unsigned)
    ok, text = verify(unsigned_path, cert)
    expect(not ok, "%s: the unsigned build verifies" % exe)

    # The sums are of the signed program; VERSIONS.txt names the signer.
    bundle = files["signed"][program]
    expect("%s  %s" % (sha256(signed), exe) in bundle["SHA256SUMS"].decode("ascii").splitlines(),
           "%s: SHA256SUMS does not give the signed program's digest" % program)
    versions = bundle["VERSIONS.txt"].decode("utf-8")
    expect("signed (Authenticode) by CN=Made-up Bench Signer, O=Nowhere Test Works" in versions
           and "certificate SHA-256 fingerprint %s\r\n" % fingerprint in versions
           and "(Windows shows its SHA-1 thumbprint, %s)." % thumbprint in versions,
           "%s: VERSIONS.txt does not name the signer and the certificate:\n%s" % (program, versions))
    unsigned_versions = files["unsigned"][program]["VERSIONS.txt"].decode("utf-8")
    expect("Signature: none. %s is not signed" % exe in unsigned_versions and "Authenticode" not in unsigned_versions,
           "%s: the unsigned VERSIONS.txt does not say it is unsigned:\n%s" % (program, unsigned_versions))
    # Every other file of the bundle is as without signing.
    for entry, data in files["unsigned"][program].items():
        if entry not in (exe, "VERSIONS.txt", "SHA256SUMS"):
            expect(bundle.get(entry) == data, "%s: %s differs when signed" % (program, entry))

# The key, in any form, and its passphrase are nowhere in the bundles or the build tree.
needles = [key_der, passphrase.encode()] + key_pem_lines
for out in outs.values():
    for name in os.listdir(out):
        data = read(os.path.join(out, name))
        expect(not any(n in data for n in needles), "%s holds the key or its passphrase" % name)
for folder, dirs, names in os.walk(build):
    for name in names:
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            data = read(path)
            expect(not any(n in data for n in needles), "the build tree's %s holds the key or its passphrase"
                   % os.path.relpath(path, build))

end_on_faults()

# The signed bundles, unpacked for the end-to-end cases.
for zip_name in sorted(os.listdir(outs["signed"])):
    if zip_name.endswith(".zip"):
        program = zip_name.split("-", 1)[0]
        with zipfile.ZipFile(os.path.join(outs["signed"], zip_name)) as archive:
            archive.extractall(os.path.join(work, "unpacked"))
        shutil.move(os.path.join(work, "unpacked", zip_name[:-4]), os.path.join(bundles, program))
shutil.rmtree(work)
print("ok   both programs signed, verified, reproducible; the signer refused when unusable")
