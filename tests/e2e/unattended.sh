#!/usr/bin/env bash
# unattended.sh CASE: one unattended run of the real Brannic.exe or
# Zelvane.exe under Wine against the SiUSBXp.dll stand-in, started as a
# station's script would start it; only its exit code and its log are read.
# Run by CTest from the win32 build tree with the environment of e2e.sh.
# A run that showed a box would wait for a person and meet CTest's timeout.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/lib.sh"

# The exit codes of the outcomes, as the README and the guide state them.
code_success=0 code_another_run=1 code_bad_line=2 code_no_device=3 code_no_image=4 code_refused=5 code_no_log=6

prepare() {
  new_workdir "$E2E_ROOT/unattended/$1"
  start_session || { fail "no session"; return 1; }
  printf '%s\n' "log device.log" "record record.txt" "flash-out flash.bin" "mcu-flash-out mcu-flash.bin" >"$work/scenario.txt"
}

scenario() { printf '%s\n' "$@" >>"$work/scenario.txt"; }

# run PROGRAM EXPECTED-CODE ARGUMENT...: runs the program to its end.
run() {
  local program="$1" expected="$2"
  shift 2
  cp "$program" "$work/"
  local exe rc
  exe="$(basename "$program")"
  note "running $exe $*"
  (cd "$work" && KIT_SIM_SCENARIO=scenario.txt wine "$exe" "$@" >>"$work/program.out" 2>&1 </dev/null)
  rc=$?
  note "$exe ended with $rc"
  [ "$rc" = "$expected" ] || fail "exit code $rc, expected $expected"
}

# log_line N: line N of run.log, checked to be one JSON object, printed as
# `outcome exitCode program` and every event's kind and text, one a line.
log_line() {
  python3 - "$work/run.log" "$1" <<'PY'
import json, sys
lines = open(sys.argv[1], encoding="utf-8", newline="").read().split("\r\n")
assert lines[-1] == "", "the log does not end with a line break"
entry = json.loads(lines[int(sys.argv[2]) - 1])
print(entry["outcome"], entry["exitCode"], entry["program"])
for event in entry["events"]:
    print(event["kind"], event.get("caption", ""), event["text"].replace("\n", "\\n"), event.get("answer", ""), sep="|")
PY
}

log_lines() { [ -f "$work/run.log" ] && python3 -c 'import sys; print(open(sys.argv[1], newline="").read().count("\r\n"))' "$work/run.log" || echo 0; }

expect_log() {
  local n="$1" head="$2"
  shift 2
  local text
  text="$(log_line "$n")" || { fail "log line $n is not a JSON object"; return; }
  printf '%s\n' "$text" >>"$transcript"
  [ "$(printf '%s\n' "$text" | head -1)" = "$head" ] || fail "log line $n: '$(printf '%s\n' "$text" | head -1)', expected '$head'"
  local wanted
  for wanted in "$@"; do
    printf '%s\n' "$text" | grep -qxF -- "$wanted" || fail "log line $n has no event '$wanted'"
  done
}

# expect_facts N CHECK...: the unit's facts in log line N, each CHECK either
# `name=JSON` (the field holds that value) or `name==other` (two fields that
# exist and hold the same value).
expect_facts() {
  local n="$1"
  shift
  python3 - "$work/run.log" "$n" "$@" >>"$transcript" 2>&1 <<'PY' || fail "log line $n: its facts are not as expected (see the transcript)"
import json, sys
lines = open(sys.argv[1], encoding="utf-8", newline="").read().split("\r\n")
entry = json.loads(lines[int(sys.argv[2]) - 1])
bad = 0
for check in sys.argv[3:]:
    if "==" in check:
        a, b = check.split("==", 1)
        ok = a in entry and b in entry and entry[a] == entry[b]
        got = "%s=%s %s=%s" % (a, json.dumps(entry.get(a, "absent")), b, json.dumps(entry.get(b, "absent")))
    else:
        name, want = check.split("=", 1)
        ok = name in entry and entry[name] == json.loads(want)
        got = "%s=%s" % (name, json.dumps(entry.get(name, "absent")))
    print("%s %s: %s" % ("ok" if ok else "WRONG", check, got))
    bad += not ok
sys.exit(1 if bad else 0)
PY
}

# What mcu-flash.bin holds of the application (pages 9 on): `PAGES VERSION`,
# the pages not erased and the version in the highest of them ("M.m" in
# quotes, or null when none is written).
mcu_flash_facts() {
  python3 - "$here/../../tools/dist" "$work/mcu-flash.bin" <<'PY'
import sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import dist
flash = open(sys.argv[2], "rb").read()
size = dist.PAGE_SIZE
pages = [p for p in range(9, len(flash) // size) if flash[p * size:(p + 1) * size] != b"\xff" * size]
version = "null" if not pages else '"%d.%d"' % (flash[pages[-1] * size + dist.VERSION_MAJOR_OFFSET],
                                                flash[pages[-1] * size + dist.VERSION_MINOR_OFFSET])
print(len(pages), version)
PY
}

case_unattended_brannic_success() {
  prepare unattended_brannic_success || return
  scenario "device serial=ZQ01 erase-ms=200"
  cp "$SMALL_STORED" "$work/ZQ_201201222012.bin"
  run "$BRANNIC" $code_success --unattended --log run.log
  expect_log 1 "success 0 Brannic" "status-upper||Chip Erase started...|" "box| |FLASH update ok |"
  cmp -s -n "$(stat -c %s "$SMALL_RAW")" "$work/flash.bin" "$SMALL_RAW" || fail "the flash does not hold the image"
  # Every byte of the image acknowledged, by the unit the serial names.
  expect_facts 1 'serial="ZQ01"' "imageBytes=$(stat -c %s "$SMALL_STORED")" bytesWritten==imageBytes
  # A second run appends its own line.
  run "$BRANNIC" $code_success --log run.log --unattended
  [ "$(log_lines)" = 2 ] || fail "expected 2 log lines, found $(log_lines)"
  expect_log 2 "success 0 Brannic"
}

case_unattended_brannic_failures() {
  prepare unattended_brannic_failures || return
  run "$BRANNIC" $code_no_image --unattended --log run.log
  expect_log 1 "no-image-or-firmware 4 Brannic" "box|File missing|Input file ZQ_201201222012.bin not found|"
  expect_facts 1 serial=null imageBytes=null bytesWritten=0
  cp "$SMALL_STORED" "$work/ZQ_201201222012.bin"
  : >"$work/scenario.txt"
  run "$BRANNIC" $code_no_device --unattended --log run.log
  expect_log 2 "no-device 3 Brannic" "box| |Usb device not connected!|"
  expect_facts 2 serial=null bytesWritten=0
  printf '%s\n' "log device.log" "record record.txt" "device serial=ZQ01" "reply select-speed 1 wrong" "reply select-speed 2 wrong" \
    >"$work/scenario.txt"
  run "$BRANNIC" $code_another_run --unattended --log run.log
  expect_log 3 "unit-needs-another-run 1 Brannic" "box|Critical Error!!! |ERROR Selecting Speed!|"
  # Told before the fatal path ended the process.
  expect_facts 3 'serial="ZQ01"' bytesWritten=0
}

case_unattended_zelvane() {
  prepare unattended_zelvane || return
  scenario "device serial=ZQ01 app-version=erased"
  run "$ZELVANE" $code_success --unattended --log run.log
  expect_log 1 "success 0 Zelvane" "status-upper||Firmware update ok|" "output||Bootload is enabled|"
  # The pages and the version the log gives are those the unit's flash holds.
  local pages version
  read -r pages version < <(mcu_flash_facts)
  [ "${pages:-0}" -gt 0 ] || fail "the microcontroller's flash holds no application"
  expect_facts 1 'serial="ZQ01"' 'deviceCode="0x84"' firmwareBefore=null "firmwareAfter=$version" \
    firmwareAfter==firmwareImage firmwareChanged=true "pagesWritten=$pages"
  # The unit now holds the new firmware; a newer one on the device is kept.
  printf '%s\n' "log device.log" "record record.txt" "device serial=ZQ01 app-version=99.0" >"$work/scenario.txt"
  run "$ZELVANE" $code_refused --unattended --log run.log
  expect_log 2 "refused 5 Zelvane" "question|Ok?|\\nReplacing with an older firmare|No"
  expect_facts 2 'firmwareBefore="99.0"' 'firmwareAfter="99.0"' firmwareChanged=false pagesWritten=0
  run "$ZELVANE" $code_success --unattended --allow-older --log run.log
  expect_log 3 "success 0 Zelvane" "question|Ok?|\\nReplacing with an older firmare|Yes"
  expect_facts 3 'firmwareBefore="99.0"' "firmwareAfter=$version" firmwareAfter==firmwareImage
  : >"$work/scenario.txt"
  run "$ZELVANE" $code_no_device --unattended --log run.log
  expect_log 4 "no-device 3 Zelvane"
  expect_facts 4 serial=null deviceCode=null firmwareBefore=null firmwareAfter=null firmwareChanged=false pagesWritten=0
  # Asked to start its bootloader, the unit never comes back: it holds the
  # firmware it had (never read), as the guide says of the box.
  printf '%s\n' "log device.log" "record record.txt" "mcu-flash-out mcu-flash.bin" \
    "device serial=ZQ01 app-version=1.1 reenumerate-ms=never" >"$work/scenario.txt"
  run "$ZELVANE" $code_another_run --unattended --log run.log
  expect_log 5 "unit-needs-another-run 1 Zelvane" "box| |Error finding the selected device!|"
  expect_facts 5 'serial="ZQ01"' firmwareBefore=null firmwareAfter=null firmwareChanged=false pagesWritten=0
  read -r pages version < <(mcu_flash_facts)
  [ "$version" = '"1.1"' ] || fail "the unit that never came back holds $version, not its own 1.1"
}

# usage_of EXE: the usage a program gives when it refuses its command line.
usage_of() {
  local usage="$1 --unattended [--log FILE]"
  [ "$1" = Zelvane.exe ] && usage="$usage [--allow-older]"
  printf '%s' "$usage"
}

# expect_refused_on_stderr EXE LINE REASON: the one line the program wrote
# to its standard error, the reason and its usage.
expect_refused_on_stderr() {
  local want got
  want="$1: command line refused: $3 Usage: $(usage_of "$1")"
  got="$(tr -d '\r' <"$work/error.txt")"
  [ "$got" = "$want" ] || fail "$1 $2: standard error '$got', expected '$want'"
}

# refused PROGRAM LINE REASON: the program, given the words of LINE, ends
# with exit code 2 at once and writes exactly one line to its standard
# error: the reason and its usage. A line that asks for an unattended run
# shows no box (one would wait for a person, until CTest's timeout).
refused() {
  local program="$1" line="$2" reason="$3" exe
  exe="$(basename "$program")"
  cp "$program" "$work/"
  note "running $exe $line"
  # shellcheck disable=SC2086
  (cd "$work" && KIT_SIM_SCENARIO=scenario.txt wine "$exe" $line >>"$work/program.out" 2>"$work/error.txt" </dev/null)
  local rc=$?
  [ "$rc" = $code_bad_line ] || fail "$exe $line: exit code $rc, expected $code_bad_line"
  expect_refused_on_stderr "$exe" "$line" "$reason"
}

# refused_with_box PROGRAM LINE REASON: as refused, for a line that asks for
# no unattended run: the box with the reason and the usage waits for OK.
refused_with_box() {
  local program="$1" line="$2" reason="$3" exe usage
  exe="$(basename "$program")"
  usage="$(usage_of "$exe")"
  cp "$program" "$work/"
  program_title="(none)"
  program_exe="$exe"
  driver_target="program=$exe"
  t0_ms="$(now_ms)"
  note "starting $exe $line"
  # shellcheck disable=SC2086
  (cd "$work" && KIT_SIM_SCENARIO=scenario.txt exec wine "$exe" $line >>"$work/program.out" 2>"$work/error.txt" </dev/null) &
  program_pid=$!
  expect_box " " "$reason\\n\\nUsage: $usage\\n\\nWithout arguments the program opens its window as always. The operator's guide says more (Unattended runs and exit codes)." OK || return
  drive press=OK || return
  expect_exit $code_bad_line || return
  expect_refused_on_stderr "$exe" "$line" "$reason"
}

# A SiUSBXp.dll that is not the bridge's: no box, nothing of it called,
# exit code 3 with the box's text, naming the file, in the log.
case_unattended_foreign_library() {
  local program
  for program in "$BRANNIC" "$ZELVANE"; do
    prepare "unattended_foreign_library/$(basename "$program" .exe)" || return
    cp "$FOREIGN_LIBRARY" "$work/SiUSBXp.dll"
    cp "$SMALL_STORED" "$work/ZQ_201201222012.bin"
    run "$program" $code_no_device --unattended --log run.log
    expect_log 1 "no-device 3 $(basename "$program" .exe)" "box| |$(not_bridge_library_text)|"
    [ "$(log_line 1 | wc -l)" = 2 ] || fail "the log has more than the library's box"
    [ -f "$work/foreign-calls.txt" ] && fail "the program called the foreign library: $(tr '\n' ' ' <"$work/foreign-calls.txt")"
    end_session
  done
}

case_unattended_command_line() {
  prepare unattended_command_line || return
  scenario "device serial=ZQ01 app-version=erased"
  # With --unattended among them: no box, one line on the standard error.
  refused "$ZELVANE" "--unattended extra" "Unknown argument 'extra'."
  refused "$ZELVANE" "--unattended --log" "--log needs the name of its file after it."
  refused "$ZELVANE" "--unattended --unattended" "'--unattended' is given twice."
  refused "$BRANNIC" "--unattended --allow-older" "--allow-older is for Zelvane only."
  # Without it: the line, and the box.
  refused_with_box "$ZELVANE" "--unatended" "Unknown argument '--unatended'."
  refused_with_box "$BRANNIC" "/unattended" "Unknown argument '/unattended'."
  refused_with_box "$ZELVANE" "--log run.log" "'--log' needs --unattended."
  [ ! -e "$work/run.log" ] || fail "a refused command line wrote a log"
  expect_record_lacks " (packet|opened) " "a refused command line reached the device"
  # A log that cannot be opened: nothing is done, one line says so.
  run "$ZELVANE" $code_no_log --unattended --log 'no\such\folder\run.log'
  grep -q "^Zelvane: the log \"no\\\\such\\\\folder\\\\run.log\" cannot be opened for writing; nothing was done (exit code 6)" \
    "$work/program.out" || fail "no line on the log that cannot be opened: $(cat "$work/program.out")"
  expect_record_lacks " (packet|opened) " "the update with a log that cannot be opened reached the device"
  # The version is the one of the file VERSION, as it stands there.
  run "$ZELVANE" $code_success --unattended --log run.log
  expect_facts 1 "version=\"$(head -1 "$here/../../VERSION")\""
}

# A release bundle's Brannic (BUNDLES, tests/release/bundles_for_e2e.sh),
# pinned to its image, beside that image and beside each other file under
# its name; and the development build beside a file that is not the image.
case_unattended_bundle_pin() {
  prepare unattended_bundle_pin || return
  scenario "device serial=ZQ01 erase-ms=200"
  local bundled="$BUNDLES/Brannic/ZQ_201201222012.bin" pinned="$BUNDLES/Brannic/Brannic.exe" n=0 row
  sha() { sha256sum "$1" | cut -c1-64; }
  flip_middle_byte() {
    python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[len(d) // 2] ^= 1; open(sys.argv[2], "wb").write(d)' "$1" "$2"
  }
  # name | exit code | how the file is made from the bundle's image
  local rows=(
    "cut short|$code_no_image|head -c \$((size * 2 / 3)) "\$bundled" >"\$file""
    "one byte changed|$code_no_image|flip_middle_byte \"\$bundled\" \"\$file\""
    "one byte added|$code_no_image|{ cat "\$bundled"; printf x; } >"\$file""
    "another image of the same size|$code_no_image|head -c "\$size" /dev/urandom >"\$file""
    "missing|$code_no_image|:"
    "a folder of that name|$code_no_image|mkdir "\$file""
    "the image|$code_success|cp "\$bundled" "\$file""
  )
  local size file="$work/ZQ_201201222012.bin"
  size="$(stat -c %s "$bundled")"
  for row in "${rows[@]}"; do
    local name expected make
    IFS='|' read -r name expected make <<<"$row"
    note "case: $name"
    rm -rf "$file" "$work/record.txt"
    eval "$make" || { fail "$name: could not make the file"; continue; }
    n=$((n + 1))
    run "$pinned" "$expected" --unattended --log run.log
    if [ "$expected" = "$code_success" ]; then
      expect_log "$n" "success 0 Brannic"
      expect_facts "$n" release=true "programSha256=\"$(sha "$pinned")\"" "imageSha256=\"$(sha "$bundled")\"" \
        'serial="ZQ01"' bytesWritten==imageBytes
      cmp -s -n "$(stat -c %s "$BUNDLES/image.raw.bin")" "$work/flash.bin" "$BUNDLES/image.raw.bin" ||
        fail "$name: the flash does not hold the bundle's image"
    else
      expect_log "$n" "no-image-or-firmware 4 Brannic"
      expect_facts "$n" release=true serial=null bytesWritten=0
      [ -f "$file" ] && expect_facts "$n" "imageSha256=\"$(sha "$file")\"" \
        "imageBytes=$(stat -c %s "$file")"
      [ -f "$file" ] && { expect_log "$n" "no-image-or-firmware 4 Brannic" \
        "box|Wrong image|ZQ_201201222012.bin is not this release's image: take it from the bundle again|"; }
      [ -f "$file" ] || expect_log "$n" "no-image-or-firmware 4 Brannic" \
        "box|File missing|Input file ZQ_201201222012.bin not found|"
      expect_record_lacks " packet " "$name: the refused image reached the device"
    fi
  done
  # The development build takes the file it is given, and says it is no release.
  rm -rf "$file"
  head -c $((size * 2 / 3)) "$bundled" >"$file"
  n=$((n + 1))
  run "$BRANNIC" $code_success --unattended --log run.log
  expect_log "$n" "success 0 Brannic"
  expect_facts "$n" release=false "programSha256=\"$(sha "$BRANNIC")\"" "imageSha256=\"$(sha "$file")\""
  # The bundle's Zelvane names the firmware it carries as its VERSIONS.txt does:
  # the HEX text it parses and the bytes it writes.
  local versions="$BUNDLES/Zelvane/VERSIONS.txt" text_sha flash_sha
  text_sha="$(sed -n 's/^Embedded firmware HEX text .*SHA-256 \([0-9a-f]\{64\}\)\.\r\{0,1\}$/\1/p' "$versions")"
  flash_sha="$(sed -n 's/^Flash bytes Zelvane writes: .*SHA-256 \([0-9a-f]\{64\}\)\.\r\{0,1\}$/\1/p' "$versions")"
  [ ${#text_sha} = 64 ] && [ ${#flash_sha} = 64 ] || fail "VERSIONS.txt of the Zelvane bundle gives no firmware digests"
  printf '%s\n' "log device.log" "record record.txt" "mcu-flash-out mcu-flash.bin" \
    "device serial=ZQ01 device-code=0x83 app-version=erased" >"$work/scenario.txt"
  n=$((n + 1))
  run "$BUNDLES/Zelvane/Zelvane.exe" $code_success --unattended --log run.log
  expect_log "$n" "success 0 Zelvane"
  expect_facts "$n" "firmwareSha256=\"$text_sha\"" "firmwareFlashSha256=\"$flash_sha\"" \
    "programSha256=\"$(sha "$BUNDLES/Zelvane/Zelvane.exe")\""
}

main() {
  local name="${1:-}"
  if ! declare -F "case_$name" >/dev/null; then
    echo "usage: unattended.sh $(declare -F | sed -n 's/^declare -f case_//p' | tr '\n' ' ')"
    exit 2
  fi
  trap end_session EXIT
  "case_$name"
  end_session
  trap - EXIT
  if [ $e2e_status -eq 0 ]; then echo "PASS $name"; else echo "FAIL $name (see $work)"; fi
  exit $e2e_status
}

main "$@"
