#!/usr/bin/env bash
# The demo: a whole Brannic update of the 1 MiB sample image and a Zelvane
# update, both under Wine against the simulated device, with a readable
# transcript of every box, the device's milestones and the outcome. Run by
# `./kit demo` once the native and win32 trees are built. Leaves the
# transcripts, screenshots, device records and logs and flash images in
# out/demo/, and
# the rehearsal report drawn from them: report.html, and report.png as
# headless Chromium renders it.
set -u
[ $# -eq 0 ] || { echo "demo.sh: takes no arguments, not \"${1:0:40}\"" >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${KIT_WIN32_BUILD:-$root/build/win32}"
out="$root/out/demo"

export E2E_ROOT="$bin/e2e/demo-session"
export DRIVER="$bin/e2e/driver.exe"
SIUSBXP="$(find "$bin" -name SiUSBXp.dll -not -path '*/e2e/*' | head -1)"
export SIUSBXP
. "$root/tests/e2e/lib.sh"

for need in "$bin/Brannic.exe" "$bin/Zelvane.exe" "$DRIVER" "$SIUSBXP" \
  "$bin/ZQ_201201222012.bin" "$bin/sample_fpga_image.raw.bin"; do
  [ -f "$need" ] || { echo "demo: $need is missing; build the win32 preset first"; exit 1; }
done

# Prints the device's milestones from its log as they come: the first packet
# of each kind, every FPGA mode change, every 4096th page program and the
# short last one, each with the device's own time (the stand-in writes its
# log in bursts, so lines may arrive a little late). Ends with the program.
follow_log() {
  local log="$1"
  touch "$log"
  tail -n +1 -F --pid="$program_pid" "$log" 2>/dev/null | awk '
    {
      kind = ""
      if (match($0, /\] [a-z-]+/)) kind = substr($0, RSTART + 2, RLENGTH - 2)
      if (kind == "") next
      seen[kind]++
      show = seen[kind] == 1 || kind == "fpga-mode"
      if (kind == "page-program" && (seen[kind] % 4096 == 0 || index($0, "(39 bytes)") == 0)) show = 1
      if (!show) next
      at = $1
      line = $0
      sub(/^ *[0-9.]+ ms +write h=[0-9]+ dev[0-9]+ /, "", line)
      printf "[device %9.3f ms] %s #%d: %s\n", at, kind, seen[kind], line
      fflush()
    }' | tee -a "$transcript" &
  follower_pid=$!
}

# Waits for the follower, which ends when the program has ended.
stop_follow() {
  [ -n "${follower_pid:-}" ] && wait "$follower_pid" 2>/dev/null
  follower_pid=""
}

# A rehearsal says so in its transcript: what each program's file says of
# itself, and what the inputs are.
note_rehearsal() {
  local description
  description="$(strings -el "$1" | grep -x -A1 FileDescription | tail -1)"
  note "REHEARSAL with made-up inputs against the simulated device; never for a real unit"
  note "$(basename "$1") describes itself as: $description"
  [ -n "${2:-}" ] && note "$2"
  return 0
}

keep_results() {
  local name="$1"
  mkdir -p "$out/$name"
  cp "$work/transcript.txt" "$work/record.txt" "$work"/*.log "$out/$name/" 2>/dev/null
  cp "$work"/*.bin "$out/$name/" 2>/dev/null
  cp "$work/shots/"*.png "$out/$name/" 2>/dev/null
  rm -f "$out/$name/ZQ_201201222012.bin"
}

demo_brannic() {
  echo "== Brannic: FPGA configuration flash update of the 1 MiB sample image"
  new_workdir "$E2E_ROOT/brannic"
  printf '%s\n' "log device.log" "record record.txt" "flash-out flash.bin" "device serial=ZQ01" >"$work/scenario.txt"
  cp "$bin/ZQ_201201222012.bin" "$work/"
  note_rehearsal "$bin/Brannic.exe" "the image ZQ_201201222012.bin is the kit's generated sample image"
  start_session || return 1
  start_program "$bin/Brannic.exe" Brannic
  drive size || return 1
  shot 1-idle
  follow_log "$work/device.log"
  note "choosing Update > Update Firmware"
  drive command=110 sleep=1000 flush || return 1
  shot 2-connected
  expect_status_text 2-connected upper "Updating Firmware"
  expect_status_text 2-connected lower "Do NOT turn power OFF"
  # The flash write begins after the pauses and the chip erase (8 s here).
  local i
  for i in $(seq 1 60); do
    [ "$(record_count ' packet .* kind=page-program ')" -gt 0 ] && break
    sleep 0.5
  done
  sleep 8
  # The percentage is redrawn as the write goes on, its strip cleared first,
  # so a shot can catch the line cleared: take it again until the line shows.
  local attempt
  for attempt in 1 2 3 4 5; do
    drive flush
    shot 3-writing
    line_drawn 3-writing upper && break
  done
  expect_text_drawn 3-writing upper
  expect_text_drawn 3-writing lower
  E2E_TIMEOUT=300 expect_box " " "FLASH update ok " OK
  drive flush
  shot 4-success
  expect_status_text 4-success upper "FLASH update ok"
  expect_status_text 4-success lower "You must power cycle your unit"
  note "pressing OK"
  drive press=OK gone
  expect_exit 0
  stop_follow
  expect_flash "$work/flash.bin" "$bin/sample_fpga_image.raw.bin"
  end_session
  keep_results brannic
}

demo_zelvane() {
  echo "== Zelvane: microcontroller firmware update (device at 1.2, firmware 1.4)"
  new_workdir "$E2E_ROOT/zelvane"
  printf '%s\n' "log device.log" "record record.txt" "mcu-flash-out mcu-flash.bin" "device serial=ZQ01 app-version=1.2" \
    >"$work/scenario.txt"
  note_rehearsal "$bin/Zelvane.exe"
  start_session || return 1
  start_program "$bin/Zelvane.exe" "Zelvane Update"
  drive size threads || return 1
  local idle
  idle="$(grep -o 'threads [0-9]*$' "$transcript" | tail -1 | awk '{ print $2 }')"
  shot 1-idle
  follow_log "$work/device.log"
  note "choosing Update > Update Firmware"
  drive command=110 sleep=2600 flush || return 1
  shot 2-updating
  expect_status_text 2-updating upper "Updating Firmware"
  expect_status_text 2-updating lower "Do NOT turn power OFF"
  drive --timeout=120 "threads-back=$idle" flush || return 1
  shot 3-outcome
  expect_status_text 3-outcome upper "Firmware update ok"
  expect_status_text 3-outcome lower "Power cycle your unit"
  note "standard output: $(tr -d '\r' <"$work/program.out" | tr '\n' ' ')"
  note "choosing Update > Exit"
  drive command=105 gone
  expect_exit 0
  stop_follow
  end_session
  keep_results zelvane
}

trap end_session EXIT
rm -rf "$out"
mkdir -p "$out"
if [ ! -f "$E2E_PREFIX/system.reg" ]; then
  echo "== making a 32-bit Wine prefix"
  make_prefix || exit 1
fi
demo_brannic
demo_zelvane
trap - EXIT
echo "== rehearsal report"
python3 "$root/tools/report/report.py" "$out" || e2e_status=1
"$root/tools/report/render.sh" "$out/report.html" "$out/report.png" || e2e_status=1
# The README's picture, docs/brannic-update.png, is this corner of the shot
# of Brannic writing the flash.
convert "$out/brannic/3-writing.png" -crop 280x215+0+0 +repage "$out/brannic-update.png" 2>/dev/null || e2e_status=1
echo
if [ $e2e_status -eq 0 ]; then
  echo "demo done: out/demo/report.html (rendered: report.png), transcripts, screenshots, device logs and flash images in out/demo/"
else
  echo "demo FAILED: see out/demo/ and $E2E_ROOT"
fi
exit $e2e_status
