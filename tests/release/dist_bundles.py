#!/usr/bin/env python3
"""./kit dist with a made-up image and firmware: what the two bundles hold.

usage: dist_bundles.py ROOT HOST_TOOLS WORK
"""

import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

root, tools, work = (os.path.abspath(a) for a in sys.argv[1:4])
sys.path.insert(0, os.path.join(root, "tools", "dist"))
import dist  # noqa: E402
import timing  # noqa: E402

faults = []


def expect(condition, text):
    if not condition:
        faults.append(text)
    return condition


def sha256(data):
    return hashlib.sha256(data).hexdigest()


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
inputs = os.path.join(root, "tests", "release", "make_inputs.py")
image_path, firmware_path = os.path.join(work, "image.bin"), os.path.join(work, "firmware.hex")
subprocess.run([sys.executable, inputs, "image", image_path, "--size", "70001"], check=True)
subprocess.run([sys.executable, inputs, "firmware", firmware_path, "--version", "3.7",
                "--device-code", "0x82"], check=True)
with open(image_path, "rb") as f:
    image = f.read()
with open(firmware_path, "rb") as f:
    firmware = f.read()
with open(os.path.join(root, "VERSION")) as f:
    version = f.readline().strip()
with open(os.path.join(root, "docs", "operators-guide.txt"), "rb") as f:
    guide = f.read()

out = os.path.join(work, "out")
env = dict(os.environ)
env.pop("SOURCE_DATE_EPOCH", None)
result = subprocess.run([sys.executable, os.path.join(root, "tools", "dist", "dist.py"),
                         "--fpga-image", image_path, "--firmware", firmware_path,
                         "--out", out, "--build-dir", os.path.join(work, "build")],
                        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
print(result.stdout, end="")
if result.returncode != 0:
    print("FAIL: dist refused made-up inputs")
    sys.exit(1)

commit_time = int(subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"], stdout=subprocess.PIPE,
                                 text=True, check=True).stdout)
stamp = time.gmtime(commit_time)[:5]
image_name = dist.image_file_name()
expected_entries = {
    "Brannic": ["Brannic.exe", image_name, "operators-guide.txt", "VERSIONS.txt", "SHA256SUMS"],
    "Zelvane": ["Zelvane.exe", "operators-guide.txt", "VERSIONS.txt", "SHA256SUMS"],
}
expect(sorted(os.listdir(out)) == ["Brannic-%s.zip" % version, "Zelvane-%s.zip" % version],
       "out holds %s" % sorted(os.listdir(out)))

contents = {}
for program, names in expected_entries.items():
    folder = "%s-%s" % (program, version)
    with zipfile.ZipFile(os.path.join(out, folder + ".zip")) as archive:
        infos = archive.infolist()
        expect([i.filename for i in infos] == [folder + "/" + n for n in names],
               "%s: entries %s" % (program, [i.filename for i in infos]))
        for info in infos:
            # Zip times have two-second steps.
            expect(info.date_time[:5] == stamp and abs(info.date_time[5] - time.gmtime(commit_time)[5]) <= 1,
                   "%s: %s dated %s, not the commit's time" % (program, info.filename, info.date_time))
            expect(info.compress_type == zipfile.ZIP_STORED and info.extra == b"",
                   "%s: %s is compressed or has extra fields" % (program, info.filename))
        files = {i.filename.split("/", 1)[1]: archive.read(i) for i in infos}
    contents[program] = files
    sums = files.get("SHA256SUMS", b"").decode("ascii").splitlines()
    expect(sums == ["%s  %s" % (sha256(files[n]), n) for n in names[:-1]],
           "%s: SHA256SUMS does not give every other file's digest:\n%s" % (program, "\n".join(sums)))
    # The plain guide, with this bundle's time figures at its marker.
    bundled_guide = timing.insert_timing(guide.decode("utf-8").replace("\n", "\r\n"), len(image),
                                         len(dist.firmware_pages(firmware))).encode("utf-8")
    expect(files.get("operators-guide.txt") == bundled_guide,
           "%s: the guide differs from docs/operators-guide.txt with its time figures" % program)
    exe = files.get(program + ".exe", b"")
    expect(dist.version_value(exe, "FileVersion") == version + ".0",
           "%s.exe: FileVersion %s" % (program, dist.version_value(exe, "FileVersion")))
    expect(dist.version_value(exe, "ProductVersion") == version + ".0",
           "%s.exe: ProductVersion %s" % (program, dist.version_value(exe, "ProductVersion")))
    versions = files.get("VERSIONS.txt", b"").decode("utf-8")
    expect(versions.startswith("%s %s\r\n" % (program, version)), "%s: VERSIONS.txt starts %r" % (program, versions[:40]))
    expect("SiUSBXp.dll is not part of this bundle" in versions, "%s: VERSIONS.txt is silent on SiUSBXp.dll" % program)
    expect(not any(n.lower() == "siusbxp.dll" for n in files), "%s: ships SiUSBXp.dll" % program)

brannic, zelvane = contents["Brannic"], contents["Zelvane"]
expect(brannic.get(image_name) == image, "Brannic: the image is not the given one")
expect(image_name.encode("utf-16-le") in brannic["Brannic.exe"], "Brannic.exe does not open %s" % image_name)
expect("FPGA image: %s, %d bytes, SHA-256 %s." % (image_name, len(image), sha256(image))
       in brannic["VERSIONS.txt"].decode(), "Brannic: VERSIONS.txt does not state the image")

description = dist.version_value(zelvane["Zelvane.exe"], "FileDescription") or ""
expect(description and "REHEARSAL" not in description, "Zelvane.exe describes itself as %r" % description)
versions = zelvane["VERSIONS.txt"].decode()
expect("Embedded firmware: version 3.7, device code 0x82." in versions, "Zelvane: firmware version and code")
expect("SHA-256 %s." % sha256(firmware) in versions, "Zelvane: the HEX text's SHA-256")
# Zelvane carries the given firmware: its stored (scrambled) text is in the program.
stored = os.path.join(work, "firmware.stored")
subprocess.run([os.path.join(tools, "scramble"), firmware_path, stored], check=True)
with open(stored, "rb") as f:
    expect(f.read() in zelvane["Zelvane.exe"], "Zelvane.exe does not carry the given firmware")
sample, sample_stored = os.path.join(work, "sample.hex"), os.path.join(work, "sample.stored")
subprocess.run([os.path.join(tools, "make_firmware_hex"), sample], check=True)
subprocess.run([os.path.join(tools, "scramble"), sample, sample_stored], check=True)
with open(sample_stored, "rb") as f:
    expect(f.read()[:4096] not in zelvane["Zelvane.exe"], "Zelvane.exe carries the sample firmware")

for fault in faults:
    print("FAIL " + fault)
if faults:
    sys.exit(1)
shutil.rmtree(work)
print("ok   both bundles hold what they should")
