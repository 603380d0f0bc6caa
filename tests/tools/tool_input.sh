#!/usr/bin/env bash
# tool_input.sh WORKDIR NAME=PATH...: the kit's tools given wrong input. The
# names: every tool and campaign runner, a replay runner, and cmake and source (the kit's
# tree) for the build's own check of KIT_FIRMWARE_HEX.
# Each case runs one tool in a folder of fixtures. A refused case must end
# with its status (2 for a wrong command line, 1 for input the work cannot
# take or a file that cannot be read or written), one line on stderr of at
# most 200 characters holding the expected words, and the folder exactly as
# it was: no output, no partial or temporary file, every input unchanged. A
# case that succeeds must end with status 0 and the expected result.
set -u
work="$1"; shift
declare -A tools
for pair in "$@"; do tools["${pair%%=*}"]="${pair#*=}"; done
rm -rf "$work"; mkdir -p "$work/files" "$work/tmp"
cd "$work/files" || exit 1
# The campaign runners make their scratch folders here, which must stay empty.
export TMPDIR="$work/tmp"

status=0
fail() { echo "FAILED: $*"; status=1; }
# Every name; each file's size, mode and time of change; the small files' contents.
snapshot() {
  find . -type d | sort
  find . -type f -printf '%p %s %m %T@\n' | sort
  find . -type f -size -1M -exec md5sum {} + | sort
}

# Fixtures: a raw and a stored image, the sample firmware, a folder, an empty
# file, an image one byte over 16 MiB (sparse), and a HEX text over 1 MiB of
# one valid record repeated, then the end.
"${tools[make_fpga_image]}" --size 3005 raw.bin || fail "fixture raw.bin"
"${tools[scramble]}" raw.bin stored.bin || fail "fixture stored.bin"
"${tools[make_firmware_hex]}" sample.hex || fail "fixture sample.hex"
mkdir folder
: >empty.bin
truncate -s $(( (16 << 20) + 1 )) huge.bin
record=":10120000000102030405060708090A0B0C0D0E0F5E"
last="$(tail -n 2 sample.hex)"
{ yes "$record" | head -n 30000; echo "$last"; } >repeated.hex
long="$(printf '9%.0s' $(seq 300))"
cp "${tools[source]}/tests/recordings/zelvane-success.txt" session.txt || fail "fixture session.txt"

# Status | words the one line of stderr holds (or, for 0, a check of the
# result) | file-size limit in KiB or - | the command. @long@ stands for a
# 300-digit number.
while IFS='|' read -r expect words limit command; do
  [ -z "$expect" ] && continue
  read -r -a argv <<<"$command"
  argv=("${argv[@]//@long@/$long}")
  tool="${tools[${argv[0]}]:-}"
  [ -n "$tool" ] || { fail "$command: no tool ${argv[0]}"; continue; }
  before="$(snapshot)"
  if [ "$limit" = - ]; then
    "$tool" "${argv[@]:1}" >"$work/out" 2>"$work/err"
  else
    (ulimit -f "$limit"; exec "$tool" "${argv[@]:1}") >"$work/out" 2>"$work/err"
  fi
  rc=$?
  err="$(cat "$work/err")"
  if [ "$expect" = 0 ]; then
    [ $rc = 0 ] || { fail "$command: status $rc: $err"; continue; }
    (eval "$words") || fail "$command: result fails: $words"
    [ -z "$(find . -name '*.tmp*')" ] || fail "$command: left a temporary file"
    rm -f out.*
    continue
  fi
  [ $rc = "$expect" ] || fail "$command: status $rc, not $expect: $err"
  [ "$(wc -l <"$work/err")" = 1 ] || fail "$command: not one line on stderr: $(head -c 300 "$work/err")"
  [ ${#err} -le 200 ] || fail "$command: a reason of ${#err} characters"
  [[ "$err" == *"$words"* ]] || fail "$command: reason lacks '$words': $err"
  [ "$(snapshot)" = "$before" ] || fail "$command: changed the folder: $(diff <(echo "$before") <(snapshot) | head -5)"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$command: left $(ls -A "$TMPDIR")"
done <<'CASES'
0|grep -q '^usage: scramble' "$work/out"|-|scramble --help
0|grep -q '^usage: make_fpga_image' "$work/out"|-|make_fpga_image -h
0|grep -q '^usage: make_firmware_hex' "$work/out" && [ ! -e ./--help ]|-|make_firmware_hex --help
0|grep -q '^usage: embed_firmware' "$work/out"|-|embed_firmware --help
0|grep -q '^usage: make_icon' "$work/out"|-|make_icon --help
2|expected 2 file names, got 0|-|scramble
2|unexpected argument "c"|-|scramble raw.bin b.bin c
2|unknown option "--reverse"|-|scramble --reverse raw.bin b.bin
2|unknown option "-x"|-|make_firmware_hex -x out.hex
2|expected 1 file name, got 0|-|make_firmware_hex
2|unexpected argument "b.hex"|-|make_firmware_hex a.hex b.hex
2|expected 2 file names, got 1|-|embed_firmware sample.hex
2|unknown picture "foo" (brannic or zelvane)|-|make_icon foo out.ico
2|unknown option "--big"|-|make_icon --big brannic out.ico
2|output raw.bin is the input file raw.bin|-|scramble raw.bin raw.bin
2|output ./raw.bin is the input file raw.bin|-|scramble --restore raw.bin ./raw.bin
2|output sample.hex is the input file sample.hex|-|embed_firmware sample.hex sample.hex
1|cannot write out.bin: File too large|1|scramble raw.bin out.bin
1|cannot write out.bin: File too large|1|make_fpga_image out.bin
1|cannot write out.hex: File too large|1|make_firmware_hex out.hex
1|cannot write out.cpp: File too large|1|embed_firmware sample.hex out.cpp
1|cannot write stored.bin: File too large|1|scramble raw.bin stored.bin
1|cannot write no/such/folder.bin|-|scramble raw.bin no/such/folder.bin
1|cannot write folder: it is a directory|-|make_fpga_image folder
1|cannot read absent.bin: No such file or directory|-|scramble absent.bin out.bin
1|cannot read folder: it is a directory|-|scramble folder out.bin
1|cannot read folder: it is a directory|-|embed_firmware folder out.cpp
1|empty.bin is empty|-|scramble empty.bin out.bin
1|cannot read huge.bin: it holds more than 16777216 bytes|-|scramble huge.bin out.bin
1|cannot read repeated.hex: it holds more than 1048576 bytes|-|embed_firmware repeated.hex out.cpp
2|--size needs a value|-|make_fpga_image out.bin --size
2|from 1 to 16777216 (decimal or 0x-hexadecimal), not "-1"|-|make_fpga_image --size -1 out.bin
2|not "0"|-|make_fpga_image --size 0 out.bin
2|not "16777217"|-|make_fpga_image --size 16777217 out.bin
2|not "0x1000001"|-|make_fpga_image --size 0x1000001 out.bin
2|not "1000000000000"|-|make_fpga_image --size 1000000000000 out.bin
2|not "18446744073709551617"|-|make_fpga_image --size 18446744073709551617 out.bin
2|not "9999999999999999999999999999999999999999"...|-|make_fpga_image --size @long@ out.bin
2|not "1M"|-|make_fpga_image --size 1M out.bin
2|not "12x"|-|make_fpga_image --size 12x out.bin
2|not "1.5"|-|make_fpga_image --size 1.5 out.bin
2|not "+12"|-|make_fpga_image --size +12 out.bin
2|not "0x"|-|make_fpga_image --size 0x out.bin
2|not "0X10"|-|make_fpga_image --size 0X10 out.bin
0|[ "$(stat -c %s out.bin)" = 10 ]|-|make_fpga_image --size 010 out.bin
0|[ "$(stat -c %s out.bin)" = 16777216 ]|-|make_fpga_image --size 0x1000000 out.bin
0|[ "$(stat -c %s out.bin)" = 1 ]|-|make_fpga_image --size 1 out.bin
0|cmp -s out.bin stored.bin|-|scramble raw.bin out.bin
0|cmp -s out.bin raw.bin|-|scramble --restore stored.bin out.bin
0|grep -q 'EmbeddedFirmwareLength' out.cpp|-|embed_firmware sample.hex out.cpp
0|grep -q '^usage: chaos_brannic' "$work/out"|-|chaos_brannic --help
2|--seeds takes a decimal number from 1 to 100000000, not "0"|-|chaos_brannic --seeds 0
2|--seeds takes a decimal number from 1 to 100000000, not "-5"|-|chaos_zelvane --seeds -5
2|not "abc"|-|chaos_brannic --seeds abc
2|not "99999999999999999999"|-|chaos_brannic --seeds 99999999999999999999
2|not "100000001"|-|chaos_zelvane --seeds 100000001
2|not "0x10"|-|chaos_brannic --seeds 0x10
2|not "9999999999999999999999999999999999999999"...|-|chaos_brannic --seeds @long@
2|--seed takes a decimal number from 0 to 999999999999999999, not "abc"|-|chaos_zelvane --seed abc
2|--first takes a decimal number from 0 to 999999999999999999, not "1000000000000000000"|-|chaos_brannic --first 1000000000000000000
2|--seeds needs a value|-|chaos_zelvane --seeds
2|unknown option "--bogus"|-|chaos_brannic --bogus
2|unexpected argument "5"|-|chaos_brannic 5
2|--seeds is given twice|-|chaos_brannic --seeds 3 --seeds 4
2|--quiet is given twice|-|chaos_zelvane --quiet --seeds 1 --quiet
0|grep -q '^chaos_brannic: seeds 10..12: 3 run, 3 held every invariant, 0 failed$' "$work/out"|-|chaos_brannic --seeds 3 --first 010 --quiet
0|grep -q '^chaos_zelvane: seeds 7..7: 1 run, 1 held every invariant, 0 failed$' "$work/out"|-|chaos_zelvane --seeds 50 --seed 7
2|--slack-ms takes a number of milliseconds up to 3600000|-|replay_zelvane_small session.txt --slack-ms -1
2|--slack-ms takes a number of milliseconds up to 3600000|-|replay_zelvane_small session.txt --slack-ms 1e3
2|--slack-ms takes a number of milliseconds up to 3600000|-|replay_zelvane_small session.txt --slack-ms 0x10
2|--slack-ms takes a number of milliseconds up to 3600000|-|replay_zelvane_small session.txt --slack-ms 3600001
2|--slack-ms takes a number of milliseconds up to 3600000|-|replay_zelvane_small session.txt --slack-ms @long@
2|usage: replay_zelvane-small|-|replay_zelvane_small session.txt --slack-ms 5 --slack-ms 6
0|grep -q '^replay clean: ' "$work/out"|-|replay_zelvane_small session.txt --slack-ms 0020
CASES

# An interrupted campaign fails, says how far it came and leaves no scratch
# folder. The interrupt is sent once the first seed is under way: when a
# runner's scratch folder holds its first file.
"${tools[chaos_brannic]}" --seeds 100000000 --quiet >"$work/out" 2>&1 &
runner=$!
for _ in $(seq 6000); do
  [ -n "$(find "$TMPDIR" -mindepth 2 -print -quit)" ] && break
  kill -0 $runner 2>/dev/null || break
  sleep 0.02
done
kill -INT $runner
wait $runner
rc=$?
[ $rc = 1 ] || fail "interrupted campaign: status $rc, not 1"
grep -q '^  interrupted: [0-9]* of the 100000000 seeds asked for were run$' "$work/out" ||
  fail "interrupted campaign: no word of it: $(head -3 "$work/out")"
[ -z "$(ls -A "$TMPDIR")" ] || fail "interrupted campaign: left $(ls -A "$TMPDIR")"

# A firmware to embed that is not there stops the build's configuration with
# a message naming it, before anything is generated; one that is there passes.
configure() {
  rm -rf "$work/configure"
  "${tools[cmake]}" -G Ninja -S "${tools[source]}" -B "$work/configure" -DKIT_FIRMWARE_HEX="$1" \
    >"$work/out" 2>&1
}
for missing in nothere.hex folder; do
  configure "$missing" && fail "configure with KIT_FIRMWARE_HEX=$missing passed"
  # cmake wraps its messages at blanks.
  tr -s ' \n' ' ' <"$work/out" | grep -qF "KIT_FIRMWARE_HEX: there is no file $work/files/$missing;" ||
    fail "configure with KIT_FIRMWARE_HEX=$missing: no clear message: $(tail -5 "$work/out")"
  [ -e "$work/configure/build.ninja" ] && fail "configure with KIT_FIRMWARE_HEX=$missing generated a build"
done
configure sample.hex || fail "configure with KIT_FIRMWARE_HEX=sample.hex failed: $(tail -5 "$work/out")"
rm -rf "$work/configure"
exit $status
