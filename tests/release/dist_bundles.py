#!/usr/bin/env python3
"""./kit dist with a made-up image and firmware: what the two bundles hold;
then, into the same output folder, a firmware-only release of a tiny
application built by sdcc, as it writes it (LF) and as a Windows toolchain
would (CR LF): the Brannic bundle is the same and kept, each Zelvane bundle
embeds the same normalised text.

usage: dist_bundles.py ROOT HOST_TOOLS WORK
"""

import os
import shutil
import subprocess
import sys
import time
import zipfile

from release_checks import end_on_faults, expect, faults, sha256

root, tools, work = (os.path.abspath(a) for a in sys.argv[1:4])
sys.path.insert(0, os.path.join(root, "tools", "dist"))
import dist  # noqa: E402
import timing  # noqa: E402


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

# dist stores a bitstream with the table it reads from the sources; the kit's
# scramble tool is built with it. Both must agree on every byte value, or
# the bundled image would not restore to the bitstream.
every_byte = os.path.join(work, "every-byte.bin")
with open(every_byte, "wb") as f:
    f.write(bytes(range(256)))
subprocess.run([os.path.join(tools, "scramble"), every_byte, every_byte + ".stored"], check=True)
with open(every_byte + ".stored", "rb") as f:
    by_tool = f.read()
by_dist = dist.scramble(bytes(range(256)))
expect(by_dist == by_tool, "dist stores bytes %s otherwise than the scramble tool"
       % [b for b in range(256) if by_dist[b:b + 1] != by_tool[b:b + 1]])
expect(sum(by_dist[b] != b for b in range(256)) == 19, "dist's table does not move the 19 text values")

out = os.path.join(work, "out")
build = os.path.join(work, "build")
env = dict(os.environ)
env.pop("SOURCE_DATE_EPOCH", None)


def run_dist(*arguments):
    result = subprocess.run([sys.executable, os.path.join(root, "tools", "dist", "dist.py")] + list(arguments) +
                            ["--out", out, "--build-dir", build],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(result.stdout, end="")
    return result


# The bitstream as the FPGA tools write it: dist stores it.
result = run_dist("--fpga-bitstream", image_path, "--firmware", firmware_path)
if result.returncode != 0:
    print("FAIL: dist refused made-up inputs")
    sys.exit(1)

commit_time = int(subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"], stdout=subprocess.PIPE,
                                 text=True, check=True).stdout)
stamp = time.gmtime(commit_time)[:5]
image_name = dist.image_file_name()
stored_image = os.path.join(work, "image.stored.bin")
subprocess.run([os.path.join(tools, "scramble"), image_path, stored_image], check=True)
with open(stored_image, "rb") as f:
    stored = f.read()
expect(stored != image, "the made-up image is its own stored form: the test proves nothing")
commit = subprocess.run(["git", "-C", root, "rev-parse", "HEAD"], stdout=subprocess.PIPE, text=True,
                        check=True).stdout.strip()
folders = {"Brannic": "Brannic-%s-%s-image-%s-unsigned" % (version, commit[:8], sha256(image)[:8]),
           "Zelvane": "Zelvane-%s-%s-firmware-3.7-%s-unsigned" % (version, commit[:8], sha256(firmware)[:8])}
expected_entries = {
    "Brannic": ["Brannic.exe", image_name, "operators-guide.txt", "station.bat", "VERSIONS.txt",
                "diagnostics/SiUSBXp.dll", "diagnostics/README.txt", "SHA256SUMS"],
    "Zelvane": ["Zelvane.exe", "operators-guide.txt", "station.bat", "VERSIONS.txt",
                "diagnostics/SiUSBXp.dll", "diagnostics/README.txt", "SHA256SUMS"],
}
zips = sorted(folder + ".zip" for folder in folders.values())
expect(sorted(os.listdir(out)) == sorted(zips + ["SHA256SUMS"]), "out holds %s" % sorted(os.listdir(out)))
with open(os.path.join(out, "SHA256SUMS")) as f:
    beside = f.read()
listed = []
for name in zips:
    with open(os.path.join(out, name), "rb") as f:
        digest = sha256(f.read())
    listed.append("%s  %s" % (digest, name))
    expect("%s  %s" % (digest, name) in result.stdout, "dist did not print the SHA-256 of %s" % name)
expect(beside.splitlines() == listed, "SHA256SUMS beside the zips:\n%s" % beside)

contents = {}
for program, names in expected_entries.items():
    folder = folders[program]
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
    expect(sums == ["%s  %s" % (sha256(files.get(n, b"")), n) for n in names[:-1]],
           "%s: SHA256SUMS does not give every other file's digest:\n%s" % (program, "\n".join(sums)))
    # The plain guide, with this bundle's own program's time figures at its
    # marker, and none of the other's.
    bundled_guide = timing.insert_timing(guide.decode("utf-8").replace("\n", "\r\n"),
                                         len(image) if program == "Brannic" else None,
                                         len(dist.firmware_pages(firmware)) if program == "Zelvane" else None)
    expect(files.get("operators-guide.txt") == bundled_guide.encode("utf-8"),
           "%s: the guide differs from docs/operators-guide.txt with its time figures" % program)
    own, others = {"Brannic": (b"Brannic, image of", b"Zelvane, firmware of"),
                   "Zelvane": (b"Zelvane, firmware of", b"Brannic, image of")}[program]
    expect(own in files.get("operators-guide.txt", b"") and others not in files.get("operators-guide.txt", b""),
           "%s: the guide does not give its own program's time figures alone" % program)
    # The station script as in the tree, every line ending in CR LF.
    with open(os.path.join(root, "tools", "dist", "station.bat"), "rb") as f:
        expect(files.get("station.bat") == f.read(), "%s: station.bat differs from tools/dist/station.bat" % program)
    script = files.get("station.bat", b"")
    expect(script.endswith(b"\r\n") and script.count(b"\n") == script.count(b"\r\n"),
           "%s: station.bat has a line that does not end in CR LF" % program)
    exe = files.get(program + ".exe", b"")
    expect(dist.version_value(exe, "FileVersion") == version + ".0",
           "%s.exe: FileVersion %s" % (program, dist.version_value(exe, "FileVersion")))
    expect(dist.version_value(exe, "ProductVersion") == version + ".0",
           "%s.exe: ProductVersion %s" % (program, dist.version_value(exe, "ProductVersion")))
    versions = files.get("VERSIONS.txt", b"").decode("utf-8")
    expect(versions.startswith("%s %s\r\n" % (program, version)), "%s: VERSIONS.txt starts %r" % (program, versions[:40]))
    expect("SiUSBXp.dll is not part of this bundle" in versions, "%s: VERSIONS.txt is silent on SiUSBXp.dll" % program)
    expect(not any(n.lower() == "siusbxp.dll" for n in files), "%s: ships SiUSBXp.dll" % program)
    # The recorder, as built, and the text telling how to use it.
    with open(os.path.join(build, "recorder", "SiUSBXp.dll"), "rb") as f:
        expect(files.get("diagnostics/SiUSBXp.dll") == f.read(), "%s: diagnostics/SiUSBXp.dll is not the recorder built" % program)
    expect("SiUSBXp.vendor.dll".encode("utf-16-le") in files.get("diagnostics/SiUSBXp.dll", b"") or
           b"SiUSBXp.vendor.dll" in files.get("diagnostics/SiUSBXp.dll", b""),
           "%s: diagnostics/SiUSBXp.dll does not load the maker's library" % program)
    readme = files.get("diagnostics/README.txt", b"").decode("utf-8")
    expect("SiUSBXp.vendor.dll" in readme and "SiUSBXp-trace-" in readme,
           "%s: diagnostics/README.txt does not give the procedure" % program)

brannic, zelvane = contents["Brannic"], contents["Zelvane"]
expect(brannic.get(image_name) == stored, "Brannic: the image is not the given bitstream's stored form")
expect(image_name.encode("utf-16-le") in brannic["Brannic.exe"], "Brannic.exe does not open %s" % image_name)
# The bundle's Brannic is pinned to the bundled image; the one built is not.
expect(dist.read_pin(brannic["Brannic.exe"]) == (len(stored), sha256(stored)),
       "Brannic.exe is not pinned to the bundled image: %s" % (dist.read_pin(brannic["Brannic.exe"]),))
with open(os.path.join(build, "Brannic.exe"), "rb") as f:
    built = f.read()
expect(dist.read_pin(built) is None, "the Brannic.exe of the build tree carries a pin")
expect(len(built) == len(brannic["Brannic.exe"]) and
       sum(a != b for a, b in zip(built, brannic["Brannic.exe"])) <= 48 + 4,
       "pinning changed more of Brannic.exe than its pin and its checksum")
checksum, field = dist.pe_checksum(brannic["Brannic.exe"])
expect(checksum == int.from_bytes(brannic["Brannic.exe"][field:field + 4], "little"),
       "the pinned Brannic.exe's PE checksum is not made anew")
expect("FPGA image: %s, %d bytes, SHA-256 %s" % (image_name, len(stored), sha256(stored))
       in brannic["VERSIONS.txt"].decode(), "Brannic: VERSIONS.txt does not state the image")
expect("The flash will hold: %d bytes, SHA-256 %s" % (len(image), sha256(image))
       in brannic["VERSIONS.txt"].decode(), "Brannic: VERSIONS.txt does not state what the flash will hold")

description = dist.version_value(zelvane["Zelvane.exe"], "FileDescription") or ""
expect(description and "REHEARSAL" not in description, "Zelvane.exe describes itself as %r" % description)
versions = zelvane["VERSIONS.txt"].decode()
expect("Embedded firmware: version 3.7, device code 0x82." in versions, "Zelvane: firmware version and code")
expect("Firmware HEX text as given: %d bytes, SHA-256 %s." % (len(firmware), sha256(firmware)) in versions,
       "Zelvane: the given HEX text's SHA-256")
expect("Embedded firmware HEX text (as Zelvane parses it): %d bytes, SHA-256 %s." % (len(firmware), sha256(firmware))
       in versions, "Zelvane: the embedded HEX text's SHA-256 (the text was normal already)")
firmware_pages = dist.firmware_pages(firmware)
expect("Flash bytes Zelvane writes: 13 pages of 512 bytes (pages 9-20, 29), SHA-256 %s."
       % sha256(b"".join(firmware_pages[p] for p in sorted(firmware_pages))) in versions,
       "Zelvane: the flash bytes written:\n%s" % versions)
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

# The same run again: the bundles exist, and are never replaced.
before = {name: os.stat(os.path.join(out, name)).st_mtime_ns for name in os.listdir(out)}
again = run_dist("--fpga-bitstream", image_path, "--firmware", firmware_path)
expect(again.returncode == 1 and "exist already" in again.stdout, "a second run did not refuse: %s" % again.stdout)
expect({name: os.stat(os.path.join(out, name)).st_mtime_ns for name in os.listdir(out)} == before,
       "a second run changed the output folder")

# The same image in its stored form: the same Brannic bundle, beside the first.
shutil.move(out, out + ".first")
stored_run = run_dist("--fpga-image", stored_image, "--firmware", firmware_path)
expect(stored_run.returncode == 0, "dist refused the stored image")
for name in zips:
    with open(os.path.join(out, name), "rb") as f, open(os.path.join(out + ".first", name), "rb") as g:
        expect(f.read() == g.read(), "%s differs when the image is given stored" % name)

# A firmware-only release into the same folder: a tiny application built by
# sdcc for the load window, records out of address order, LF line ends; and
# the same text with CR LF line ends.
sdcc = shutil.which("sdcc")
if expect(sdcc, "sdcc is not installed (./kit setup installs it)"):
    tiny = os.path.join(work, "tiny")
    os.makedirs(tiny)
    subprocess.run([sdcc, "-mmcs51", "--code-loc", "0x1200", "-o", os.path.join(tiny, "tiny.ihx"),
                    os.path.join(root, "tests", "release", "TinyApplication.c")], cwd=tiny, check=True)
    with open(os.path.join(tiny, "tiny.ihx"), "rb") as f:
        lf = f.read()
    crlf_text = lf.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    expect(b"\r" not in lf and crlf_text != lf, "sdcc's text is not LF only: the test proves nothing")
    with open(os.path.join(tiny, "tiny-crlf.hex"), "wb") as f:
        f.write(crlf_text)
    brannic_zip = os.path.join(out, folders["Brannic"] + ".zip")
    with open(brannic_zip, "rb") as f:
        brannic_bytes = f.read()
    embedded = {}
    for form, path, text in (("LF", os.path.join(tiny, "tiny.ihx"), lf),
                             ("CR LF", os.path.join(tiny, "tiny-crlf.hex"), crlf_text)):
        listed_before = set(os.listdir(out))
        run = run_dist("--fpga-bitstream", image_path, "--firmware", path)
        if not expect(run.returncode == 0, "dist refused sdcc's firmware with %s line ends" % form):
            continue
        expect("kept %s" % brannic_zip in run.stdout, "%s: the Brannic bundle was not kept" % form)
        with open(brannic_zip, "rb") as f:
            expect(f.read() == brannic_bytes, "%s: the Brannic bundle changed with the firmware" % form)
        name = "Zelvane-%s-%s-firmware-3.7-%s-unsigned" % (version, commit[:8], sha256(text)[:8])
        expect(set(os.listdir(out)) == listed_before | {name + ".zip"},
               "%s: out holds %s" % (form, sorted(set(os.listdir(out)) - listed_before)))
        with zipfile.ZipFile(os.path.join(out, name + ".zip")) as archive:
            exe = archive.read(name + "/Zelvane.exe")
            versions = archive.read(name + "/VERSIONS.txt").decode()
        normal = lf  # sdcc's LF text is already the loader's form
        expect("Firmware HEX text as given: %d bytes, SHA-256 %s." % (len(text), sha256(text)) in versions,
               "%s: VERSIONS.txt does not give the text as given:\n%s" % (form, versions))
        expect("Embedded firmware HEX text (as Zelvane parses it): %d bytes, SHA-256 %s." % (len(normal), sha256(normal))
               in versions, "%s: VERSIONS.txt does not give the embedded text:\n%s" % (form, versions))
        expect("Embedded firmware: version 3.7, device code 0x82." in versions, "%s: version and code" % form)
        expect("(pages 9, 29)" in versions, "%s: the pages written:\n%s" % (form, versions))
        expect(dist.scramble(normal) in exe, "%s: Zelvane.exe does not carry the normalised text" % form)
        embedded[form] = exe
    expect(len(embedded) == 2 and embedded["LF"] == embedded["CR LF"],
           "Zelvane.exe differs between the LF and the CR LF forms of one firmware")
    with open(os.path.join(out, "SHA256SUMS")) as f:
        expect(len(f.read().splitlines()) == 4, "SHA256SUMS beside the zips does not list all four bundles")

end_on_faults()
shutil.rmtree(work)
print("ok   both bundles hold what they should")
