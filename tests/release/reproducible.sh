#!/usr/bin/env bash
# The same commit gives the same shipped files wherever and whenever it is
# built: a second checkout in another folder, built now, must give
# Brannic.exe, Zelvane.exe and the SiUSBXp.dll stand-in byte for byte as in
# this build tree, and ./kit dist run in both checkouts the same two zips
# under the same names, with the same SHA256SUMS beside them.
#
# usage: reproducible.sh ROOT BUILD_DIR PYTHON WORK
set -u
root="$1" build="$(cd "$2" && pwd)" python="$3" work="$4"
jobs="$(nproc 2>/dev/null || echo 2)"
[ "$jobs" -gt 8 ] && jobs=8
rm -rf "$work"
# Another folder, of another length, as another clone would lie.
copy="$work/elsewhere/a-second-checkout-of-the-kit"
mkdir -p "$(dirname "$copy")"

# The second checkout: the same commit, with the working tree's changes on
# top, so that a developer's uncommitted work is compared as well.
if git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
  git clone -q --no-hardlinks --no-checkout "$root" "$copy" &&
    git -C "$copy" checkout -q --detach "$(git -C "$root" rev-parse HEAD)" || exit 1
  (cd "$root" && git ls-files -z -m -o --exclude-standard) | while IFS= read -r -d '' file; do
    [ -f "$root/$file" ] && mkdir -p "$(dirname "$copy/$file")" && cp -p "$root/$file" "$copy/$file"
  done
  (cd "$root" && git ls-files -z -d) | while IFS= read -r -d '' file; do rm -f "$copy/$file"; done
else
  mkdir -p "$copy"
  (cd "$root" && tar --exclude=./build --exclude=./out -cf - .) | (cd "$copy" && tar -xf -)
fi

echo "== building the Windows tree again in $copy"
(cd "$copy" && cmake --preset win32 >"$work/configure.log" 2>&1 &&
  cmake --build build/win32 -j "$jobs" --target Brannic Zelvane SiUSBXp >"$work/build.log" 2>&1) ||
  { cat "$work/configure.log" "$work/build.log" 2>/dev/null; echo "FAIL: the second build failed"; exit 1; }

status=0
compare() {
  local what="$1" first="$2" second="$3"
  if cmp -s "$first" "$second"; then
    echo "ok   $what: the same $(wc -c <"$first") bytes"
  else
    echo "FAIL $what differs: $(cmp -l "$first" "$second" 2>/dev/null | wc -l) bytes differ," \
      "sizes $(wc -c <"$first") and $(wc -c <"$second")"
    status=1
  fi
}
for file in Brannic.exe Zelvane.exe sim/SiUSBXp.dll; do
  compare "$file" "$build/$file" "$copy/build/win32/$file"
done

# The bundles, from the same made-up inputs, with the times from the commit.
inputs="$root/tests/release/make_inputs.py"
"$python" "$inputs" image "$work/image.bin" && "$python" "$inputs" firmware "$work/firmware.hex" ||
  { echo "FAIL: could not make the inputs"; exit 1; }
for side in here elsewhere; do
  tree="$root"
  [ $side = elsewhere ] && tree="$copy"
  env -u SOURCE_DATE_EPOCH "$python" "$tree/tools/dist/dist.py" --fpga-bitstream "$work/image.bin" \
    --firmware "$work/firmware.hex" --out "$work/dist-$side" --build-dir "$work/dist-build-$side" \
    >"$work/dist-$side.log" 2>&1 || { cat "$work/dist-$side.log"; echo "FAIL: dist failed ($side)"; exit 1; }
done
# The same names on both sides (they say what the bundles hold), and the same bytes.
here="$(cd "$work/dist-here" && ls)" elsewhere="$(cd "$work/dist-elsewhere" && ls)"
if [ "$here" != "$elsewhere" ] || [ "$(wc -l <<<"$here")" -ne 3 ]; then
  echo "FAIL the bundles are named differently: $(echo $here) and $(echo $elsewhere)"
  status=1
fi
for zip in $here; do
  compare "$zip" "$work/dist-here/$zip" "$work/dist-elsewhere/$zip"
done

[ $status -eq 0 ] && rm -rf "$work"
exit $status
