#!/usr/bin/env bash
# record.sh [--load] WIN32_BUILD OUT SESSION...: records sessions under Wine
# through the recording SiUSBXp.dll chained in front of the stand-in (renamed
# SiUSBXp.vendor.dll), the e2e driver playing the person. Each session leaves
# its working folder OUT/<session>/ and its trace OUT/<session>.txt, and
# prints the trace's size and calls. With --load every session is recorded
# while a parallel build (-j8, of a scratch native tree in OUT/load-build,
# again and again) loads the machine. Sessions:
#   brannic-64k-1ms   the 64 KiB + 5 image to a device whose replies take 1 ms
#   brannic-1m-1ms    the 1 MiB sample image to the same device
#   brannic-64k-loaded  brannic-64k-1ms while a parallel build loads the machine
#   brannic-queue-box the 40th receive-queue query fails: "Error Checking
#                     Queue" stays up 2.3 s before OK, the update goes on
#   brannic-closed    the window closed while the pages are written, the
#                     close question answered Yes: exit code 1, the device open
#   zelvane-older-no  a unit at 1.5 given the small firmware 1.4: the question
#                     "Replacing with an older firmare" answered No, then, in
#                     a second run, Yes
#   zelvane-closed    the window closed while the pages are written, the
#                     close question answered No: the update goes on to its end
#   zelvane-release   a release-style Zelvane, built (in OUT/release-build)
#                     with tests/recordings/ReleaseFirmware.hex, updates a
#                     unit of device code 0x83 at 1.3
#   brannic-success   the recordings' small image, replies of 100 us
#   brannic-fatal     the same with two page programs answered wrong: the
#                     fatal boxes, exit code 1
#   zelvane-success   an erased unit given the small firmware
#   zelvane-crc-mismatch  a unit at 1.3 whose second half-page write brings
#                     no CRC: "CRC Mismatch on Page "
#   all               every session but brannic-1m-1ms: the recordings kept
#                     in tests/recordings/
# Exit status 0 when every session went as planned.
set -u
load=0
[ "${1:-}" != --load ] || { load=1; shift; }
[ $# -ge 3 ] || { sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build="$(cd "$1" && pwd)"; out="$2"; shift 2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$out" && out="$(cd "$out" && pwd)"
export E2E_ROOT="$out/run" DRIVER="$build/e2e/driver.exe" SIUSBXP="$build/sim/SiUSBXp.dll"
export RECORDER="$build/recorder/SiUSBXp.dll"
. "$here/../e2e/lib.sh"
[ -f "$E2E_PREFIX/system.reg" ] || make_prefix || exit 1
root="$(cd "$here/../.." && pwd)"
brannic_question="An update is running. Closing now can leave the FPGA held in reset and its configuration flash erased or incomplete. Close anyway?"

. "$here/load.sh"
trap load_stop EXIT

# Zelvane built with the release-style firmware, in a win32 tree of its own.
release_zelvane() {
  local tree="$out/release-build"
  if [ ! -x "$tree/Zelvane.exe" ]; then
    { cmake --preset win32 -S "$root" -B "$tree" -DKIT_FIRMWARE_HEX="$here/ReleaseFirmware.hex" &&
      cmake --build "$tree" --target Zelvane -j8; } >"$out/release-build.log" 2>&1 ||
      { fail "cannot build the release-style Zelvane: see $out/release-build.log"; return 1; }
  fi
  release_exe="$tree/Zelvane.exe"
}

session() {
  new_workdir "$E2E_ROOT/$1"
  start_session || { fail "no session"; return 1; }
  printf '%s\n' "log device.log" "record record.txt" >"$work/scenario.txt"
  printf '%s\n' "$2" >>"$work/scenario.txt"
  chain_recorder
}

keep() {
  end_session
  local trace
  trace="$(ls "$work"/SiUSBXp-trace-*.txt 2>/dev/null | head -1)"
  [ -n "$trace" ] || { fail "no trace beside the program"; return 1; }
  cp "$trace" "$out/$1.txt"
  echo "$1: $(stat -c %s "$trace") bytes, $(grep -c '^call ' "$trace") call lines," \
    "$(grep -c '^polls ' "$trace") polls lines, $(awk '/^call /{n++} /^polls /{n+=$2} END{print n+0}' "$trace") calls"
}

brannic_with() {
  cp "$2" "$work/ZQ_201201222012.bin"
  start_program "$build/Brannic.exe" Brannic
  drive command=110 || return 1
  expect_box " " "FLASH update ok " OK || return 1
  drive press=OK gone
  expect_exit 0 || return 1
}

zelvane_idle_threads=1
zelvane_done() {
  drive "threads-back=$zelvane_idle_threads" flush || return 1
}

[ $load = 0 ] || load_start "$out/load-build" || exit 1
sessions=()
for name in "$@"; do
  if [ "$name" = all ]; then
    sessions+=(brannic-success brannic-fatal zelvane-success zelvane-crc-mismatch brannic-64k-1ms zelvane-older-no
      zelvane-closed brannic-queue-box brannic-closed zelvane-release brannic-64k-loaded)
  else
    sessions+=("$name")
  fi
done

for name in "${sessions[@]}"; do
  case "$name" in
    brannic-success)
      session "$name" "device serial=ZQ01 erase-ms=1000 latency-us=100" || continue
      brannic_with "$name" "$build/tests/e2e/recording-image/ZQ_201201222012.bin" && keep "$name" ;;
    brannic-fatal)
      session "$name" "device serial=ZQ01 erase-ms=1000 latency-us=100
reply page-program 40 wrong
reply page-program 41 wrong" || continue
      cp "$build/tests/e2e/recording-image/ZQ_201201222012.bin" "$work/ZQ_201201222012.bin"
      start_program "$build/Brannic.exe" Brannic
      drive command=110 || continue
      expect_box "Critical Error!!! " "Flash Write ERROR!" OK || continue
      drive press=OK || continue
      expect_box "Critical Error!!! " " " OK || continue
      drive press=OK
      expect_exit 1 && keep "$name" ;;
    zelvane-success|zelvane-crc-mismatch)
      if [ "$name" = zelvane-success ]; then
        session "$name" "device serial=ZQ01 device-code=0x82 app-version=erased latency-us=20" || continue
      else
        session "$name" "device serial=ZQ01 device-code=0x82 app-version=1.3 latency-us=20
reply write-half 2 nocrc" || continue
      fi
      start_program "$build/recording-firmware/Zelvane.exe" "Zelvane Update"
      drive threads || continue
      zelvane_idle_threads="$(grep -o 'threads [0-9]*$' "$transcript" | tail -1 | awk '{ print $2 }')"
      drive command=110 || continue
      if [ "$name" = zelvane-crc-mismatch ]; then
        expect_box " " "CRC Mismatch on Page " OK || continue
        drive press=OK || continue
      fi
      zelvane_done || continue
      drive command=105 gone
      expect_exit 0 && keep "$name" ;;
    brannic-64k-1ms)
      session "$name" "device serial=ZQ01 erase-ms=1000 latency-us=1000" || continue
      E2E_TIMEOUT=600 brannic_with "$name" "$build/tests/e2e/small-image/ZQ_201201222012.bin" && keep "$name" ;;
    brannic-64k-loaded)
      [ $load = 1 ] || load_start "$out/load-build" || continue
      session "$name" "device serial=ZQ01 erase-ms=1000 latency-us=1000" || continue
      E2E_TIMEOUT=900 brannic_with "$name" "$build/tests/e2e/small-image/ZQ_201201222012.bin" && keep "$name"
      [ $load = 1 ] || load_stop ;;
    brannic-queue-box)
      session "$name" "device serial=ZQ01 erase-ms=1000 latency-us=20
fail queue 40" || continue
      cp "$build/tests/e2e/small-image/ZQ_201201222012.bin" "$work/ZQ_201201222012.bin"
      start_program "$build/Brannic.exe" Brannic
      drive command=110 || continue
      expect_box " " "Error Checking Queue" OK || continue
      drive sleep=2300 press=OK || continue
      drive box || continue
      drive press=OK gone
      keep "$name" ;;
    brannic-closed)
      session "$name" "device serial=ZQ01 erase-ms=1000 latency-us=6000" || continue
      cp "$build/tests/e2e/small-image/ZQ_201201222012.bin" "$work/ZQ_201201222012.bin"
      start_program "$build/Brannic.exe" Brannic
      drive command=110 || continue
      wait_record " packet .* kind=page-program " || continue
      drive close || continue
      expect_box " " "$brannic_question" "Yes,No" || continue
      drive press=Yes gone
      expect_exit 1 && keep "$name" ;;
    zelvane-release)
      release_zelvane || continue
      session "$name" "device serial=ZQ01 device-code=0x83 app-version=1.3 latency-us=20" || continue
      start_program "$release_exe" "Zelvane Update"
      drive threads || continue
      zelvane_idle_threads="$(grep -o 'threads [0-9]*$' "$transcript" | tail -1 | awk '{ print $2 }')"
      drive command=110 || continue
      zelvane_done || continue
      drive command=105 gone
      expect_exit 0 && keep "$name" ;;
    brannic-1m-1ms)
      session "$name" "device serial=ZQ01 erase-ms=1000 latency-us=1000" || continue
      E2E_TIMEOUT=1200 brannic_with "$name" "$build/ZQ_201201222012.bin" && keep "$name" ;;
    zelvane-older-no)
      session "$name" "device serial=ZQ01 device-code=0x82 app-version=1.5 latency-us=20" || continue
      start_program "$build/recording-firmware/Zelvane.exe" "Zelvane Update"
      drive threads || continue
      zelvane_idle_threads="$(grep -o 'threads [0-9]*$' "$transcript" | tail -1 | awk '{ print $2 }')"
      drive command=110 || continue
      expect_box "Ok?" "\\nReplacing with an older firmare" "Yes,No" || continue
      drive press=No || continue
      zelvane_done || continue
      drive command=110 || continue
      expect_box "Ok?" "\\nReplacing with an older firmare" "Yes,No" || continue
      drive press=Yes || continue
      zelvane_done || continue
      drive command=105 gone
      expect_exit 0 && keep "$name" ;;
    zelvane-closed)
      # Replies of 60 ms keep the pages being written while the question is
      # open, whatever the machine's load.
      session "$name" "device serial=ZQ01 device-code=0x82 app-version=1.3 latency-us=60000" || continue
      start_program "$build/recording-firmware/Zelvane.exe" "Zelvane Update"
      drive threads || continue
      zelvane_idle_threads="$(grep -o 'threads [0-9]*$' "$transcript" | tail -1 | awk '{ print $2 }')"
      drive command=110 || continue
      wait_record " packet .* kind=set-keys fate=carried-out " || continue
      drive close || continue
      expect_box " " "An update is running. Closing now can leave the device in its bootloader and its application firmware incomplete. Close anyway?" "Yes,No" || continue
      drive press=No || continue
      zelvane_done || continue
      drive command=105 gone
      expect_exit 0 && keep "$name" ;;
    *) fail "unknown session \"$name\"" ;;
  esac
done
exit $e2e_status
