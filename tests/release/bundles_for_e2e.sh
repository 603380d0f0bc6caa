#!/usr/bin/env bash
# Makes release bundles from made-up inputs and unpacks them, for the
# end-to-end cases that run the bundles' programs as a technician would.
# Leaves in OUT: Brannic/ and Zelvane/ (each bundle's folder, unpacked),
# image.raw.bin (the image as the flash must end up) and firmware.hex.
#
# usage: bundles_for_e2e.sh ROOT PYTHON HOST_TOOLS OUT
set -eu
root="$1" python="$2" tools="$3" out="$4"
rm -rf "$out"
mkdir -p "$out"
"$python" "$root/tests/release/make_inputs.py" image "$out/image.bin" --size 5003
"$python" "$root/tests/release/make_inputs.py" firmware "$out/firmware.hex" --version 2.1 --device-code 0x83
"$tools/scramble" --restore "$out/image.bin" "$out/image.raw.bin"
"$python" "$root/tools/dist/dist.py" --fpga-image "$out/image.bin" --firmware "$out/firmware.hex" \
  --out "$out/dist" --build-dir "$out/build"
version="$(head -1 "$root/VERSION")"
for program in Brannic Zelvane; do
  mkdir -p "$out/unpacked"
  "$python" -m zipfile -e "$out/dist/$program-$version.zip" "$out/unpacked"
  mv "$out/unpacked/$program-$version" "$out/$program"
done
rm -rf "$out/unpacked" "$out/build"
