#!/usr/bin/env bash
# Makes release bundles from made-up inputs and unpacks them, for the
# end-to-end cases that run the bundles' programs as a technician would.
# The image is given as the FPGA tools' bitstream, so that the flash the
# bundle's Brannic writes must end up as that very file.
# Leaves in OUT: Brannic/ and Zelvane/ (each bundle's folder, unpacked),
# image.raw.bin (the bitstream, as the flash must end up) and firmware.hex.
#
# usage: bundles_for_e2e.sh ROOT PYTHON HOST_TOOLS OUT
set -eu
root="$1" python="$2" tools="$3" out="$4"
rm -rf "$out"
mkdir -p "$out"
"$python" "$root/tests/release/make_inputs.py" image "$out/image.raw.bin" --size 5003
"$python" "$root/tests/release/make_inputs.py" firmware "$out/firmware.hex" --version 2.1 --device-code 0x83
[ -x "$tools/scramble" ]  # the build-time tools of the tree under test are there
"$python" "$root/tools/dist/dist.py" --fpga-bitstream "$out/image.raw.bin" --firmware "$out/firmware.hex" \
  --out "$out/dist" --build-dir "$out/build"
version="$(head -1 "$root/VERSION")"
for program in Brannic Zelvane; do
  zips=("$out/dist/$program-$version-"*.zip)
  [ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "FAIL: no single $program bundle: ${zips[*]}"; exit 1; }
  mkdir -p "$out/unpacked"
  "$python" -m zipfile -e "${zips[0]}" "$out/unpacked"
  folder="$(basename "${zips[0]}" .zip)"
  mv "$out/unpacked/$folder" "$out/$program"
done
rm -rf "$out/unpacked" "$out/build"
