#!/usr/bin/env bash
# What ./kit dist refuses: the kit's own samples however they are dressed up,
# a firmware the build check refuses or that carries no version, and an image
# Brannic would refuse. Each refusal exits with status 1, names the reason,
# and leaves the output folder as it was (an older bundle in it untouched).
#
# usage: dist_refusals.sh ROOT PYTHON HOST_TOOLS WORK
set -u
root="$1" python="$2" tools="$(cd "$3" && pwd)" work="$4"
dist="$root/tools/dist/dist.py"
inputs="$root/tests/release/make_inputs.py"
rm -rf "$work"
mkdir -p "$work/in"
cd "$work/in" || exit 1

# The inputs. Good ones first, then the samples and the faulty ones.
"$python" "$inputs" image good.bin &&
  "$python" "$inputs" firmware good.hex &&
  "$python" "$inputs" image largest.bin --size 16777216 &&
  "$python" "$inputs" image too-large.bin --size 16777217 &&
  : >empty.bin && mkdir folder.bin &&
  "$tools/make_fpga_image" sample.raw.bin && "$tools/scramble" sample.raw.bin sample.bin &&
  "$tools/make_fpga_image" --size 70000 sample-70000.raw.bin &&
  "$tools/scramble" sample-70000.raw.bin sample-70000.bin &&
  "$tools/make_fpga_image" --size 40 sample-40.raw.bin && "$tools/scramble" sample-40.raw.bin sample-40.bin &&
  head -c 4096 sample.bin >sample-cut.bin && head -c 5000 good.bin >>sample-cut.bin &&
  "$tools/make_firmware_hex" sample.hex &&
  "$python" "$inputs" rewrite sample.hex sample-8.hex --record-size 8 &&
  "$python" "$inputs" rewrite sample.hex sample-2.0.hex --poke $((124 * 512 + 508))=2 --poke $((124 * 512 + 509))=0 &&
  sed 's/$/\r/' good.hex >crlf.hex &&
  tr 'A-F' 'a-f' <good.hex >lower.hex &&
  "$python" "$inputs" firmware unversioned.hex --version 255.255 &&
  "$python" "$inputs" firmware wrong-page.hex --device-code 0x81 &&
  "$python" "$inputs" rewrite wrong-page.hex above.hex --poke $((62 * 512 + 507))=0x81 ||
  { echo "FAIL: could not make the inputs"; exit 1; }

# name | image | firmware | a piece of the reason
cases=(
  "image missing|missing.bin|good.hex|cannot read the FPGA image missing.bin"
  "image is a folder|folder.bin|good.hex|cannot read the FPGA image folder.bin"
  "image empty|empty.bin|good.hex|is empty: Brannic refuses an empty image"
  "image one byte over 16 MiB|too-large.bin|good.hex|is larger than 16 MiB"
  "sample image as built|sample.bin|good.hex|is the kit's generated sample image"
  "raw sample image|sample.raw.bin|good.hex|is the kit's generated sample image"
  "sample image of another size|sample-70000.bin|good.hex|is the kit's generated sample image"
  "sample image shorter than its header|sample-40.bin|good.hex|is the kit's generated sample image"
  "sample image with another tail|sample-cut.bin|good.hex|is the kit's generated sample image"
  "firmware missing|good.bin|missing.hex|cannot read the firmware missing.hex"
  "sample firmware as built|good.bin|sample.hex|is the kit's generated sample firmware"
  "sample firmware in other records|good.bin|sample-8.hex|is the kit's generated sample firmware"
  "sample firmware with its version raised|good.bin|sample-2.0.hex|is the kit's generated sample firmware"
  "firmware with CR LF line ends|good.bin|crlf.hex|fails the firmware build check"
  "firmware in lower case|good.bin|lower.hex|hex digits must be upper case"
  "firmware above its signature page|good.bin|above.hex|would never be written"
  "firmware without a version|good.bin|unversioned.hex|carries no version"
  "largest image passes, the sample firmware does not|largest.bin|sample.hex|is the kit's generated sample firmware"
)

out="$work/out"
mkdir -p "$out"
echo "an older bundle" >"$out/Brannic-0.9.0.zip"
before="$(cd "$out" && ls -l --time-style=full-iso && sha256sum ./*)"
status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name image firmware reason <<<"$entry"
  output="$("$python" "$dist" --fpga-image "$image" --firmware "$firmware" --out "$out" \
    --build-dir "$work/build" 2>&1)"
  rc=$?
  if [ $rc -ne 1 ] || ! grep -qF -- "$reason" <<<"$output" || ! grep -qF "refused:" <<<"$output"; then
    echo "FAIL $name: exit $rc, expected a refusal with: $reason"
    echo "$output" | sed 's/^/    /'
    status=1
  elif [ "$(cd "$out" && ls -l --time-style=full-iso && sha256sum ./*)" != "$before" ]; then
    echo "FAIL $name: refused, but the output folder changed"
    status=1
  else
    echo "ok   $name"
  fi
done
cd / && rm -rf "$work"
exit $status
