#!/usr/bin/env bash
# replay_inputs.sh ROOT NATIVE_BUILD WORKDIR: replay.sh given input it must
# refuse: a recording of the other program, one cut short or edited, notes
# that name another image or firmware, a firmware that is not Intel HEX.
# Each must end with one line on the standard error and exit status 2, with
# nothing built or run: the build folder given holds runners that only note
# they were started, and no tree for a firmware may appear in it. Then the
# real runners: a release-style recording without its firmware is refused
# before the program runs, and with it (built once, kept) replays clean.
set -u
root="$1"; native="$2"; work="$3"
rm -rf "$work"; mkdir -p "$work/build/tests/replay" "$work/build/tools/embed_firmware-build" "$work/in"
status=0
fail() { echo "FAILED: $*"; status=1; }
recordings="$root/tests/recordings"
notes="$work/started"
for runner in replay_brannic replay_zelvane replay_zelvane_small; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$runner" "$notes" >"$work/build/tests/replay/$runner"
  chmod +x "$work/build/tests/replay/$runner"
done
printf '#!/bin/sh\necho "embed_firmware $*" >>"%s"\n' "$notes" >"$work/build/tools/embed_firmware-build/embed_firmware"
chmod +x "$work/build/tools/embed_firmware-build/embed_firmware"

# Inputs made from the recordings. The lines the refusals name are read
# from the recording: its last line, its second call and that call's thread,
# its firmware note.
in="$work/in"
release="$recordings/zelvane-release.txt"
lines="$(wc -l <"$release")"
second="$(awk '/^call /{if (++n == 2) {print NR; exit}}' "$release")"
thread="$(sed -n "${second}p" "$release" | cut -d' ' -f4)"
firmware_note="$(grep -n '^note firmware ' "$release" | cut -d: -f1)"
head -c -1 "$release" >"$in/cut.txt"
sed "${second}s/ $thread / ${thread}x /" "$release" >"$in/edited-number.txt"
sed "$((second - 1))a note library SiUSBXp.other.dll" "$release" >"$in/edited-note.txt"
{ cat "$release"; tail -n 2 "$release" | head -n 1; } >"$in/after-end.txt"
sed 's/^note firmware version=2.1 /note firmware version=2.x /' "$recordings/zelvane-release.txt" >"$in/edited-firmware.txt"
printf 'this is not a firmware\n' >"$in/text.hex"
sed '$d' "$recordings/ReleaseFirmware.hex" >"$in/no-end.hex"
sed '3s/.$/0/' "$recordings/ReleaseFirmware.hex" >"$in/bad-sum.hex"
head -c 65541 /dev/zero >"$in/other-image.bin"

# Arguments | when | a piece of the one line it must print. "dry": in the
# check `./kit replay` makes before it builds anything (--dry-run), where the
# whole recording is read; "both": also when the runners are there, whose own
# reader then reads the calls (the stubs here would not).
while IFS='|' read -r arguments when expect; do
  [ -z "$arguments" ] && continue
  read -r -a argv <<<"$arguments"
  argv=("${argv[@]//@rec@/$recordings}")
  argv=("${argv[@]//@in@/$in}")
  modes=(--dry-run)
  [ "$when" = dry ] || modes+=("")
  for mode in "${modes[@]}"; do
    rm -f "$notes"
    "$root/tests/replay/replay.sh" "${argv[@]}" --build-dir "$work/build" $mode >"$work/out" 2>"$work/err"
    rc=$?
    err="$(cat "$work/err")"
    [ $rc = 2 ] || fail "$arguments $mode: status $rc, not 2 ($err)"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$arguments $mode: not one line on stderr: $err"
    [[ "$err" == *"$expect"* ]] || fail "$arguments $mode: reason lacks '$expect': $err"
    [ -f "$notes" ] && fail "$arguments $mode: started $(tr '\n' ' ' <"$notes")"
    [ -e "$work/build/replay-firmware" ] && fail "$arguments $mode: a firmware tree was made"
  done
done <<CASES
@rec@/zelvane-release.txt --program brannic|both|the recording is of Zelvane.exe, not Brannic: give --program zelvane
@rec@/brannic-closed.txt --program zelvane-small|both|the recording is of Brannic.exe, not Zelvane: give --program brannic
@in@/cut.txt|dry|cut.txt": line $lines: cut short (the line has no end)
@in@/edited-number.txt|dry|edited-number.txt": line $second: thread is not a number: "${thread}x"
@in@/edited-note.txt|dry|edited-note.txt": line $second: a note after the first call
@in@/after-end.txt|dry|after-end.txt": line $((lines + 1)): a line after the program's end
@in@/edited-firmware.txt|both|edited-firmware.txt": line $firmware_note: firmware note is not
@rec@/zelvane-release.txt --firmware @rec@/SmallFirmware.hex|both|the recording's Zelvane carried the firmware version=2.1 device-code=0x83; 
@rec@/zelvane-release.txt --firmware @in@/text.hex|both|text.hex" is not Intel HEX: line 1: not an Intel HEX record
@rec@/zelvane-release.txt --firmware @in@/no-end.hex|both|no-end.hex" is not Intel HEX: no end-of-file record
@rec@/zelvane-release.txt --firmware @in@/bad-sum.hex|both|bad-sum.hex" is not Intel HEX: line 3: checksum mismatch
@rec@/brannic-closed.txt --firmware @rec@/ReleaseFirmware.hex|both|--firmware is Zelvane's: it does not go with --program brannic
@rec@/brannic-closed.txt --image @in@/other-image.bin|both|the recording's Brannic read an image of 65541 bytes, SHA-256 3da32c9af8f2f5d6...; 
@rec@/zelvane-release.txt --program zelvane-small|both|carried the firmware version=2.1 device-code=0x83, not the small one
CASES

# The real runners: without its firmware a release-style recording is
# refused before anything runs, one line; with it the runner is built once
# in the build folder's replay-firmware/ and replays clean, and again from
# the cache. The build is the native tree's own, in a copy that is thrown away.
real="$work/real"
mkdir -p "$real/tests/replay" "$real/tools/embed_firmware-build"
cp "$native"/tests/replay/replay_brannic "$native"/tests/replay/replay_zelvane "$native"/tests/replay/replay_zelvane_small \
  "$real/tests/replay/" && cp "$native/tools/embed_firmware-build/embed_firmware" "$real/tools/embed_firmware-build/" ||
  fail "cannot copy the runners of $native"
"$root/tests/replay/replay.sh" "$recordings/zelvane-release.txt" --build-dir "$real" >"$work/out" 2>"$work/err"
rc=$?
[ $rc = 2 ] || fail "release recording without --firmware: status $rc, not 2"
grep -q "give the firmware the unit's Zelvane carried with --firmware" "$work/err" ||
  fail "release recording without --firmware: $(cat "$work/err")"
[ -s "$work/out" ] && fail "release recording without --firmware: the program ran: $(cat "$work/out")"
# A recording cut short, with the real runners: their reader refuses it
# before the program runs.
"$root/tests/replay/replay.sh" "$in/cut.txt" --firmware "$recordings/ReleaseFirmware.hex" --build-dir "$real" \
  >"$work/out" 2>"$work/err"
rc=$?
[ $rc = 2 ] && [ "$(wc -l <"$work/err")" = 1 ] && grep -q 'cut short' "$work/err" && [ ! -s "$work/out" ] ||
  fail "a cut recording with the real runners: status $rc: $(cat "$work/out" "$work/err")"
for attempt in first cached; do
  "$root/tests/replay/replay.sh" "$recordings/zelvane-release.txt" --firmware "$recordings/ReleaseFirmware.hex" \
    --build-dir "$real" >"$work/out" 2>"$work/err"
  rc=$?
  [ $rc = 0 ] && grep -q '^replay clean: [0-9]* calls$' "$work/out" ||
    fail "release recording with --firmware ($attempt): status $rc: $(cat "$work/out" "$work/err")"
  if [ $attempt = cached ] && [ -s "$work/err" ]; then fail "the cached runner was built again: $(cat "$work/err")"; fi
done
[ $status = 0 ] && echo "replay inputs: every refusal one line, exit 2, nothing built or run; --firmware built once"
exit $status
