#!/usr/bin/env bash
# What ./kit dist refuses: the kit's own samples however they are dressed up
# (stored or raw, another size, a byte changed), a text or a zip or the
# firmware given as the image, a firmware cut short, too large, failing the
# build check or without a version, an image Brannic would refuse, and every
# --out or --build-dir it cannot or must not write. Each refusal is one line
# with the reason, exit status 1 (an input it must not ship) or 2 (an input it
# cannot read, or where to write), leaves the
# output folder as it was (an older bundle and SHA256SUMS in it untouched)
# and configures no build tree: a refused firmware never reaches one.
#
# usage: dist_refusals.sh ROOT PYTHON HOST_TOOLS WORK
set -u
root="$1" python="$2" tools="$(cd "$3" && pwd)" work="$4"
dist="$root/tools/dist/dist.py"
inputs="$root/tests/release/make_inputs.py"
rm -rf "$work"
mkdir -p "$work/in"
cd "$work/in" || exit 1

# Byte AT of file IN changed, into OUT.
poke() { "$python" -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[int(sys.argv[2])] ^= 0x5A; open(sys.argv[3], "wb").write(d)' "$@"; }

# The inputs. Good ones first, then the samples and the faulty ones.
"$python" "$inputs" image good.bin &&
  "$python" "$inputs" firmware good.hex &&
  cp good.hex firmware-copy.bin &&
  "$python" "$inputs" image largest.bin --size 16777216 &&
  "$python" "$inputs" image too-large.bin --size 16777217 &&
  : >empty.bin && mkdir folder.bin &&
  "$tools/make_fpga_image" sample.raw.bin && "$tools/scramble" sample.raw.bin sample.bin &&
  poke sample.bin 0 sample-byte0.bin && poke sample.bin 40 sample-byte40.bin &&
  poke sample.raw.bin 40 sample-byte40.raw.bin &&
  "$tools/make_fpga_image" --size 70000 sample-70000.raw.bin &&
  "$tools/scramble" sample-70000.raw.bin sample-70000.bin &&
  "$tools/make_fpga_image" --size 40 sample-40.raw.bin && "$tools/scramble" sample-40.raw.bin sample-40.bin &&
  "$tools/make_fpga_image" --size 307200 sample-300k.raw.bin &&
  "$tools/scramble" sample-300k.raw.bin sample-300k.bin &&
  head -c 4096 sample.bin >sample-cut.bin && head -c 5000 good.bin >>sample-cut.bin &&
  head -c 900000 sample.bin >sample-short.bin && poke sample-short.bin 0 sample-short-byte0.bin &&
  "$python" "$inputs" image sample-shifted.bin --size 4096 && cat sample.bin >>sample-shifted.bin &&
  "$tools/make_firmware_hex" sample.hex &&
  "$python" "$inputs" rewrite sample.hex sample-8.hex --record-size 8 &&
  "$python" "$inputs" rewrite sample.hex sample-2.0.hex --poke $((124 * 512 + 508))=2 --poke $((124 * 512 + 509))=0 &&
  { printf ':020000040001F9\n'; cat good.hex; } >beyond-64k.hex &&
  { printf ':020000021000EC\n'; cat good.hex; } >segment-beyond-64k.hex &&
  head -c $(($(wc -c <good.hex) / 2)) good.hex >half.hex &&
  head -n -1 good.hex >no-end.hex &&
  "$python" "$inputs" firmware unversioned.hex --version 255.255 &&
  "$python" "$inputs" firmware wrong-page.hex --device-code 0x81 &&
  "$python" "$inputs" rewrite wrong-page.hex above.hex --poke $((62 * 512 + 507))=0x81 &&
  yes "a line of printable text, tabs	and all" | head -c 70000 >text.bin &&
  "$python" -c 'import zipfile, sys; zipfile.ZipFile(sys.argv[1], "w").writestr("a.bin", open(sys.argv[2], "rb").read())' \
    image.zip good.bin &&
  truncate -s 200M huge.hex && : >a-file && chmod 444 a-file ||
  { echo "FAIL: could not make the inputs"; exit 1; }

out="$work/out"
mkdir -p "$out"
echo "an older bundle" >"$out/Brannic-0.9.0.zip"
echo "0000000000000000000000000000000000000000000000000000000000000000  Brannic-0.9.0.zip" >"$out/SHA256SUMS"
# The very bundle good.bin and good.hex would make: dist must not replace it.
existing="$("$python" - "$root" good.bin good.hex <<'PY'
import hashlib, subprocess, sys
sys.path.insert(0, sys.argv[1] + "/tools/dist")
import dist
image, firmware = open(sys.argv[2], "rb").read(), open(sys.argv[3], "rb").read()
code, major, minor = dist.firmware_facts(dist.firmware_pages(firmware), sys.argv[3])
version = open(sys.argv[1] + "/VERSION").readline().strip()
commit = subprocess.run(["git", "-C", sys.argv[1], "rev-parse", "HEAD"], stdout=subprocess.PIPE,
                        text=True).stdout.strip() or "unknown"
restore = bytearray(range(256))
for stored, restored in dist.descrambler_table().items():
    restore[stored] = restored
flash = image.translate(bytes(restore))  # good.bin is given as the stored image
names = dist.bundle_names(version, commit, hashlib.sha256(flash).hexdigest(), major, minor,
                          hashlib.sha256(firmware).hexdigest(), None)
print(names["Brannic"] + ".zip")
print(names["Zelvane"] + ".zip")
PY
)" || { echo "FAIL: could not name the bundles"; exit 1; }
while read -r name; do echo "a bundle made before" >"$out/$name"; done <<<"$existing"
if [ "$(id -u)" = 0 ]; then
  read_only=/proc/kit-dist-out  # root writes in any folder a mode forbids
else
  mkdir -p "$work/read-only" && chmod 555 "$work/read-only" && read_only="$work/read-only/out"
fi
win32_cache="$root/build/win32/CMakeCache.txt"
win32_before="$(sha256sum "$win32_cache" 2>/dev/null)"

# name | status | arguments (--out and --build-dir added unless given) | a piece of the reason
cases=(
  "image missing|2|--fpga-image missing.bin --firmware good.hex|cannot read the FPGA image missing.bin"
  "bitstream missing|2|--fpga-bitstream missing.bin --firmware good.hex|cannot read the FPGA bitstream missing.bin"
  "image is a folder|2|--fpga-image folder.bin --firmware good.hex|cannot read the FPGA image folder.bin"
  "image empty|1|--fpga-image empty.bin --firmware good.hex|is empty: Brannic refuses an empty image"
  "bitstream empty|1|--fpga-bitstream empty.bin --firmware good.hex|is empty: Brannic refuses an empty image"
  "image one byte over 16 MiB|1|--fpga-image too-large.bin --firmware good.hex|is larger than 16777216 bytes"
  "image endless|1|--fpga-image /dev/zero --firmware good.hex|is larger than 16777216 bytes"
  "image is the firmware file|1|--fpga-image good.hex --firmware good.hex|is the firmware file given with --firmware"
  "image is a copy of the firmware|1|--fpga-bitstream firmware-copy.bin --firmware good.hex|is the firmware file given with --firmware"
  "image is another HEX file|1|--fpga-image sample.hex --firmware good.hex|is an Intel HEX file, not an FPGA image"
  "image is text|1|--fpga-bitstream text.bin --firmware good.hex|is text (printable characters only)"
  "image is a zip|1|--fpga-image image.zip --firmware good.hex|is a zip file"
  "sample image as built|1|--fpga-image sample.bin --firmware good.hex|is the kit's generated sample image"
  "sample image as built, given as the bitstream|1|--fpga-bitstream sample.bin --firmware good.hex|is the kit's generated sample image"
  "sample image of 300 KiB|1|--fpga-image sample-300k.bin --firmware good.hex|is the kit's generated sample image"
  "sample image of 300 KiB, given as the bitstream|1|--fpga-bitstream sample-300k.bin --firmware good.hex|is the kit's generated sample image"
  "sample bitstream of 300 KiB|1|--fpga-bitstream sample-300k.raw.bin --firmware good.hex|is the kit's generated sample image"
  "sample bitstream of 300 KiB, given as stored|1|--fpga-image sample-300k.raw.bin --firmware good.hex|is the kit's generated sample image"
  "sample image with byte 40 changed, given as the bitstream|1|--fpga-bitstream sample-byte40.bin --firmware good.hex|is the kit's generated sample image"
  "sample bitstream|1|--fpga-bitstream sample.raw.bin --firmware good.hex|is the kit's generated sample image"
  "raw sample given as stored|1|--fpga-image sample.raw.bin --firmware good.hex|is the kit's generated sample image"
  "sample image with byte 0 changed|1|--fpga-image sample-byte0.bin --firmware good.hex|is the kit's generated sample image"
  "sample image with byte 40 changed|1|--fpga-image sample-byte40.bin --firmware good.hex|is the kit's generated sample image"
  "sample bitstream with byte 40 changed|1|--fpga-bitstream sample-byte40.raw.bin --firmware good.hex|is the kit's generated sample image"
  "sample image cut short, byte 0 changed|1|--fpga-image sample-short-byte0.bin --firmware good.hex|is the kit's generated sample image"
  "sample image behind a block of other bytes|1|--fpga-image sample-shifted.bin --firmware good.hex|is the kit's generated sample image"
  "sample image of another size|1|--fpga-image sample-70000.bin --firmware good.hex|is the kit's generated sample image"
  "sample image shorter than its header|1|--fpga-image sample-40.bin --firmware good.hex|is the kit's generated sample image"
  "sample image with another tail|1|--fpga-image sample-cut.bin --firmware good.hex|is the kit's generated sample image"
  "firmware missing|2|--fpga-image good.bin --firmware missing.hex|cannot read the firmware missing.hex"
  "firmware is a folder|2|--fpga-image good.bin --firmware folder.bin|cannot read the firmware folder.bin"
  "firmware endless|1|--fpga-image good.bin --firmware /dev/zero|is larger than 1048576 bytes"
  "firmware of 200 MB|1|--fpga-image good.bin --firmware huge.hex|is larger than 1048576 bytes"
  "firmware cut in half|1|--fpga-image good.bin --firmware half.hex|does not end in the end-of-file record"
  "firmware without its end record|1|--fpga-image good.bin --firmware no-end.hex|does not end in the end-of-file record"
  "sample firmware as built|1|--fpga-image good.bin --firmware sample.hex|is the kit's generated sample firmware"
  "sample firmware in other records|1|--fpga-image good.bin --firmware sample-8.hex|is the kit's generated sample firmware"
  "sample firmware with its version raised|1|--fpga-image good.bin --firmware sample-2.0.hex|is the kit's generated sample firmware"
  "firmware beyond the first 64 KiB|1|--fpga-image good.bin --firmware beyond-64k.hex|record type 04 selects addresses beyond the first 64 KiB"
  "firmware beyond the first 64 KiB by segment|1|--fpga-image good.bin --firmware segment-beyond-64k.hex|record type 02 selects addresses beyond the first 64 KiB"
  "firmware above its signature page|1|--fpga-image good.bin --firmware above.hex|would never be written"
  "firmware without a version|1|--fpga-image good.bin --firmware unversioned.hex|carries no version"
  "largest image passes, the sample firmware does not|1|--fpga-image largest.bin --firmware sample.hex|is the kit's generated sample firmware"
  "both bundles of these names exist|1|--fpga-image good.bin --firmware good.hex|exist already: a bundle is never replaced"
  "out is a file|2|--fpga-image good.bin --firmware good.hex --out $work/in/a-file|is a file, not a folder"
  "out under a file|2|--fpga-image good.bin --firmware good.hex --out $work/in/a-file/bundles|which is a file"
  "out read-only|2|--fpga-image good.bin --firmware good.hex --out $read_only|cannot be written"
  "out holds the image|2|--fpga-image good.bin --firmware good.hex --out .|holds the input --fpga-image"
  "a zip of the out folder as the image|2|--fpga-image $out/Brannic-0.9.0.zip --firmware good.hex|holds the input --fpga-image"
  "build tree holds the firmware|2|--fpga-image good.bin --firmware good.hex --build-dir .|holds the input --fpga-image good.bin"
  "build tree of the win32 preset|2|--fpga-image good.bin --firmware good.hex --build-dir $root/build/win32|is the preset tree build/win32"
  "build tree of the native preset|2|--fpga-image good.bin --firmware good.hex --build-dir $root/build/native|is the preset tree build/native"
  "build folder of every preset tree|2|--fpga-image good.bin --firmware good.hex --build-dir $root/build|holds the preset tree build/"
  "both forms of the image|2|--fpga-image good.bin --fpga-bitstream good.bin --firmware good.hex|give exactly one of --fpga-bitstream"
)

snapshot() { (cd "$out" && ls -lA --time-style=full-iso && sha256sum ./*); }
before="$(snapshot)"
status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name expected arguments reason <<<"$entry"
  read -r -a words <<<"$arguments"
  [[ " $arguments " == *" --out "* ]] || words+=(--out "$out")
  [[ " $arguments " == *" --build-dir "* ]] || words+=(--build-dir "$work/build")
  output="$("$python" "$dist" "${words[@]}" 2>&1)"
  rc=$?
  first="$(head -n 1 <<<"$output")"
  if [ $rc -ne "$expected" ] || ! grep -qF -- "$reason" <<<"$first"; then
    echo "FAIL $name: exit $rc, expected $expected with: $reason"
    echo "$output" | sed 's/^/    /'
    status=1
  elif [ "$expected" = 1 ] && [ "$(wc -l <<<"$output")" -ne 1 ]; then
    echo "FAIL $name: refused in more than one line:"
    echo "$output" | sed 's/^/    /'
    status=1
  elif [ "$expected" = 2 ] && [ "$(grep -c . <<<"$output")" -ne 1 ] && [[ "$reason" != give* ]]; then
    echo "FAIL $name: refused in more than one line:"
    echo "$output" | sed 's/^/    /'
    status=1
  elif [ "$(snapshot)" != "$before" ]; then
    echo "FAIL $name: refused, but the output folder changed"
    status=1
  elif [ -e "$work/build/CMakeCache.txt" ] || [ -e "$work/build/release-input" ]; then
    echo "FAIL $name: refused, but the release build tree was configured or given the firmware"
    status=1
  elif [ "$(sha256sum "$win32_cache" 2>/dev/null)" != "$win32_before" ]; then
    echo "FAIL $name: refused, but build/win32 was configured again"
    status=1
  else
    echo "ok   $name"
  fi
done
[ "$read_only" = "$work/read-only/out" ] && chmod 755 "$work/read-only"
cd / && rm -rf "$work"
exit $status
