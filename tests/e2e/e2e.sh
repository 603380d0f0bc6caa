#!/usr/bin/env bash
# e2e.sh CASE: one end-to-end case of Brannic or Zelvane under Wine, against
# the SiUSBXp.dll stand-in; `e2e.sh prefix` makes the Wine prefix the cases
# share. Run by CTest from the win32 build tree, which sets:
#   E2E_ROOT  folder for the prefix and the cases' working folders
#   DRIVER    the driver program;  SIUSBXP  the stand-in library
#   BRANNIC, ZELVANE  the programs; ZELVANE_RECORDING  Zelvane with the
#     small firmware of tests/recordings/;  RECORDER  the recording SiUSBXp.dll
#   SMALL_STORED, SMALL_RAW  a 64 KiB + 5 image, stored and restored
#   RECORDING_STORED, RECORDING_RAW  a 4 KiB + 5 image, for the recorded sessions
#   RECORDINGS  tests/recordings/ of the source tree
# Each case leaves transcript.txt, screenshots, record.txt (what the cases
# read of the device), device.log (for people) and the flash images in $E2E_ROOT/<case>/.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/lib.sh"

brannic_question="An update is running. Closing now can leave the FPGA held in reset and its configuration flash erased or incomplete. Close anyway?"
zelvane_question="An update is running. Closing now can leave the device in its bootloader and its application firmware incomplete. Close anyway?"
refusal_running="An update is already running."
refusal_open_message="Close the update's open message first."
# The kit's one version, which Brannic's About box shows whole.
kit_version="$(head -1 "$here/../../VERSION")"

brannic() {
  new_workdir "$E2E_ROOT/$1"
  start_session || { fail "no session"; return; }
  printf '%s\n' "log device.log" "record record.txt" "flash-out flash.bin" >"$work/scenario.txt"
}

scenario() { printf '%s\n' "$@" >>"$work/scenario.txt"; }

with_small_image() { cp "$SMALL_STORED" "$work/ZQ_201201222012.bin"; }

# Success, with the window's size, the status lines while it runs and the
# outcome box; the flash ends up holding the restored image.
case_brannic_success() {
  brannic brannic_success
  scenario "device serial=ZQ01 erase-ms=1000"
  with_small_image
  start_program "$BRANNIC" Brannic
  drive size || return
  grep -q 'size 250 x 200 ' "$transcript" || fail "window is not 250 x 200"
  shot brannic-idle
  # The speed selection comes 2000 ms after both lines were drawn; the
  # update then takes at least 4 s more of the program's own pauses.
  drive command=110 || return
  wait_record " packet .* kind=select-speed " || return
  drive flush || return
  shot brannic-updating
  expect_text_drawn brannic-updating upper
  expect_status_text brannic-updating lower "Do NOT turn power OFF"
  expect_box " " "FLASH update ok " OK || return
  drive flush
  shot brannic-success
  expect_status_text brannic-success upper "FLASH update ok"
  expect_status_text brannic-success lower "You must power cycle your unit"
  # The Parts' own boxes have no owner; closing the window now asks nothing,
  # and the program ends once the worker has closed the connection.
  expect_box_details none OK enabled || return
  drive close gone || return
  window_gone
  expect_boxes_shown 1 || return
  expect_running
  drive press=OK
  expect_exit 0
  expect_boxes " |FLASH update ok "
  expect_flash "$work/flash.bin" "$SMALL_RAW"
  expect_record_has " packet .* kind=fpga-mode fate=carried-out bytes=0101C0 "
  expect_record_has " closed dev="
}

# The speed selection answered wrongly twice: its own box, the critical-error
# box, exit code 1, and the FPGA never put in reset. Each status text covers
# the longer one before it. Closing the window while the critical-error box
# is open asks nothing; the program still ends with exit code 1 once the box
# is closed, and closes the connection first.
case_brannic_critical() {
  brannic brannic_critical
  scenario "device serial=ZQ01 erase-ms=1000" "reply select-speed 1 wrong" "reply select-speed 2 wrong"
  with_small_image
  start_program "$BRANNIC" Brannic
  drive size || return
  count_idle_threads || return
  drive command=110 || return
  expect_box "Critical Error!!! " "ERROR Selecting Speed!" OK || return
  drive flush
  shot brannic-speed-retransmit
  expect_status_text brannic-speed-retransmit upper "Select Speed error:  retransmit..."
  drive press=OK || return
  expect_box "Critical Error!!! " " " OK || return
  drive flush
  shot brannic-critical
  expect_status_text brannic-critical upper "SPI Speed error"
  drive close gone || return
  window_gone
  expect_boxes_shown 1 || return
  drive press=OK
  expect_exit 1
  expect_boxes "Critical Error!!! |ERROR Selecting Speed!" "Critical Error!!! | "
  expect_record_has " packet .* kind=select-speed "
  expect_record_lacks " kind=fpga-mode " "the FPGA was put in reset after the failed speed selection"
  expect_record_has " closed dev="
}

# The FPGA reset answered wrongly twice: the retransmit text, then "Select
# Flash error" covering it. Closing while the step's own box is open asks
# nothing over it: the box stays in front, and the request waits for it;
# closed, the box leads to the fatal path, which overtakes the request: no
# question, the window stays. Exit then closes it at once; exit code 1, the
# connection closed.
case_brannic_fpga_mode_failure() {
  brannic brannic_fpga_mode_failure
  scenario "device serial=ZQ01 erase-ms=1000" "reply fpga-mode 1 wrong" "reply fpga-mode 2 wrong"
  with_small_image
  start_program "$BRANNIC" Brannic
  drive size || return
  drive command=110 || return
  expect_box "Critical Error!!! " "ERROR Resetting FPGA!" OK || return
  drive flush
  shot brannic-mode-retransmit
  expect_status_text brannic-mode-retransmit upper "Reset FPGA error:  retransmit..."
  expect_worker_box_kept "ERROR Resetting FPGA!" "Critical Error!!! " || return
  drive press=OK || return
  expect_found_box " " "Critical Error!!! " OK || return
  expect_boxes_shown 1 || return
  drive flush
  shot brannic-select-flash-error
  expect_status_text brannic-select-flash-error upper "Select Flash error"
  drive command=105 gone || return
  window_gone
  drive press=OK
  expect_exit 1
  expect_boxes "Critical Error!!! |ERROR Resetting FPGA!" "Critical Error!!! |ERROR Resetting FPGA!" \
    "Critical Error!!! | "
  expect_record_has " closed dev="
}

# No image file: the "File missing" box, and the program goes on; Exit ends it.
case_brannic_missing_file() {
  brannic brannic_missing_file
  scenario "device serial=ZQ01 erase-ms=1000"
  start_program "$BRANNIC" Brannic
  drive command=110 || return
  expect_box "File missing" "Input file ZQ_201201222012.bin not found" OK || return
  drive press=OK no-box=1500 || return
  expect_running
  # Again, and with its box open Update Firmware points to that box; closing
  # then asks nothing.
  drive command=110 || return
  expect_box "File missing" "Input file ZQ_201201222012.bin not found" OK || return
  drive command=110 || return
  expect_box " " "$refusal_open_message" OK || return
  drive press=OK || return
  drive close gone
  expect_exit 0
  expect_boxes "File missing|Input file ZQ_201201222012.bin not found" \
    "File missing|Input file ZQ_201201222012.bin not found" " |$refusal_open_message"
  expect_record_lacks " opened " "the device was opened without an image file"
  return 0
}

# No device with the application serial: "Usb device not connected!", the
# program goes on; a second attempt starts afresh; the close box ends it.
case_brannic_no_device() {
  brannic brannic_no_device
  scenario "device serial=XX99"
  with_small_image
  start_program "$BRANNIC" Brannic
  drive command=110 || return
  expect_box " " "Usb device not connected!" OK || return
  drive press=OK command=110 || return
  expect_box " " "Usb device not connected!" OK || return
  # Nothing was sent to any device: closing with the box open just closes.
  drive close gone
  expect_exit 0
  expect_boxes " |Usb device not connected!" " |Usb device not connected!"
  expect_record_has " on-bus dev=0 .* serial=$(hex_of XX99)$"
  expect_record_lacks " opened " "a device with another serial was opened"
  return 0
}

# About by Alt+/ and Alt+? (real key presses through the X server), closed by
# Escape, by OK and by its close box; then Exit ends the program with 0.
case_brannic_about() {
  brannic brannic_about
  scenario "device serial=ZQ01"
  start_program "$BRANNIC" Brannic
  drive size || return
  # The main window has the keyboard focus of the display.
  xdotool key --clearmodifiers alt+slash
  note "keys alt+slash"
  expect_box "About Brannic: not a release" "Brannic, Version $kit_version\"|\"FPGA configuration flash updater" OK || return
  shot brannic-about
  xdotool key Escape
  note "key Escape"
  drive box-gone || return
  xdotool key --clearmodifiers alt+question
  note "keys alt+question"
  expect_box "About Brannic: not a release" "Brannic, Version $kit_version\"|\"FPGA configuration flash updater" OK || return
  drive press=OK command=104 || return
  expect_box "About Brannic: not a release" "Brannic, Version $kit_version\"|\"FPGA configuration flash updater" OK || return
  drive close-box command=105 gone
  expect_exit 0
}

# A second Update Firmware while one runs is refused with a box owned by the
# main window, which takes no command meanwhile: six commands, one box.
# Closing before the first command is sent to the device just closes; see
# brannic_close_early. While the device is being changed closing asks, No
# being the default: Enter and Escape keep the update going.
case_brannic_second_update() {
  brannic brannic_second_update
  scenario "device serial=ZQ01 erase-ms=3000"
  with_small_image
  start_program "$BRANNIC" Brannic
  # The window thread handles the commands in order: the first has begun
  # the update when the second arrives.
  drive size command=110 command=110 || return
  expect_box " " "$refusal_running" OK || return
  expect_box_details main OK disabled || return
  # Each is handled at once, without a box of its own.
  drive send-command=110 send-command=110 send-command=110 send-command=110 send-command=104 || return
  grep -q 'still being handled' "$transcript" && fail "a command opened a box of its own"
  expect_boxes_shown 1 || return
  drive press=OK no-box=300 || return
  # The speed selection is the first command the device is sent.
  wait_record " packet .* kind=select-speed " || return
  drive close || return
  expect_box " " "$brannic_question" "Yes,No" || return
  expect_box_details main No disabled || return
  shot brannic-close-question
  key Return
  drive box-gone no-box=300 || return
  drive command=105 || return
  expect_box " " "$brannic_question" "Yes,No" || return
  # Escape never answers Yes (Wine closes the box as if No were pressed).
  key Escape
  drive box-gone no-box=300 || return
  expect_running
  # The question left open while the update ends is withdrawn by the
  # program: the outcome decides, and its box is the only one; closing it
  # ends the program as after every success.
  drive close || return
  expect_box " " "$brannic_question" "Yes,No" || return
  # The question itself, not the success box that comes after it.
  drive "find-box=$brannic_question" box-gone || return
  expect_found_box "FLASH update ok " " " OK || return
  expect_boxes_shown 1 || return
  drive press=OK gone
  expect_exit 0
  expect_flash "$work/flash.bin" "$SMALL_RAW"
  expect_record_has " closed dev="
}

# Closing before the device has been sent anything asks nothing and ends
# the program with 0.
case_brannic_close_early() {
  brannic brannic_close_early
  scenario "device serial=ZQ01 erase-ms=1000"
  with_small_image
  start_program "$BRANNIC" Brannic
  drive command=110 close gone
  expect_exit 0
  expect_boxes
  expect_record_lacks " packet " "the device was sent a command"
  return 0
}

# Closing while the flash is being erased and answering Yes ends the program
# at once with exit code 1: the update was left unfinished.
case_brannic_close_during_update() {
  brannic brannic_close_during_update
  scenario "device serial=ZQ01 erase-ms=6000"
  with_small_image
  start_program "$BRANNIC" Brannic
  drive command=110 || return
  wait_record " packet .* kind=chip-erase " || return
  drive command=105 || return
  expect_box " " "$brannic_question" "Yes,No" || return
  drive press=Yes gone
  expect_exit 1
  expect_record_has " packet .* kind=chip-erase "
  expect_record_lacks " kind=fpga-mode fate=carried-out bytes=0101C0 " "the FPGA was released"
  return 0
}

# The worker's texts reach the screen as soon as they are drawn, with the
# mouse still and no message handled by the window meanwhile: no driver step
# here touches the main window (no flush, no size, no mouse). The erase lasts
# far longer than the case, so its text is the one to be seen; closing
# during it ends the program with exit code 1.
case_brannic_drawn_at_once() {
  brannic brannic_drawn_at_once
  scenario "device serial=ZQ01 erase-ms=60000"
  with_small_image
  start_program "$BRANNIC" Brannic
  drive command=110 || return
  # "Chip Erase started..." is drawn before the erase command is sent.
  wait_record " packet .* kind=chip-erase " || return
  drive size || return
  shot brannic-erasing-unflushed
  expect_status_text brannic-erasing-unflushed upper "Chip Erase started..."
  expect_status_text brannic-erasing-unflushed lower "Do NOT turn power OFF"
  drive command=105 || return
  expect_box " " "$brannic_question" "Yes,No" || return
  drive press=Yes gone
  expect_exit 1
}

# repainted SHOT UPPER LOWER: the main window minimised and restored, then
# resized, as a technician may do while an update runs; after each the
# window, repainted, shows both status lines as last drawn (UPPER "" only
# asks for the upper line drawn, for a percentage that moves meanwhile).
# The size is given back afterwards.
repainted() {
  local shot_name="$1" upper="$2" lower="$3" step
  for step in restored resized; do
    if [ $step = restored ]; then
      drive minimize restore flush size || return 1
    else
      drive resize=380x260 flush size || return 1
    fi
    shot "$shot_name-$step"
    if [ -n "$upper" ]; then
      expect_status_text "$shot_name-$step" upper "$upper"
    else
      expect_text_drawn "$shot_name-$step" upper
    fi
    expect_status_text "$shot_name-$step" lower "$lower"
  done
  drive resize=250x200 size || return 1
}

# The window keeps what it last showed: minimised and restored, resized,
# during the erase (no text is drawn for its 15 s), during the page writes
# (the lower line is drawn once, before them) and with the outcome's box
# open, it shows both lines again as they were.
case_brannic_repaint() {
  brannic brannic_repaint
  # 3 ms per reply: the 2049 page programs last several seconds.
  scenario "device serial=ZQ01 erase-ms=15000 latency-us=3000"
  with_small_image
  start_program "$BRANNIC" Brannic
  drive size || return
  drive command=110 || return
  wait_record " packet .* kind=chip-erase " || return
  repainted brannic-erase "Chip Erase started..." "Do NOT turn power OFF" || return
  wait_record_count " packet .* kind=page-program " 200 || return
  repainted brannic-writes "" "Do NOT turn power OFF" || return
  [ "$(record_count " packet .* kind=page-program ")" -lt 2049 ] ||
    fail "the page writes had ended before the window was repainted"
  expect_box " " "FLASH update ok " OK || return
  repainted brannic-outcome "FLASH update ok" "You must power cycle your unit" || return
  drive press=OK gone
  expect_exit 0
  expect_flash "$work/flash.bin" "$SMALL_RAW"
}

# A 32-bit SiUSBXp.dll that is not the bridge's (the kit's foreign library,
# which notes every call made to it, and mingw's libatomic renamed): each
# program shows one box naming the file, opens no window, calls nothing of
# the library and ends with exit code 3 once the box is closed.
case_foreign_library() {
  local kind library program title exe
  for kind in foreign libatomic; do
    [ $kind = foreign ] && library="$FOREIGN_LIBRARY" || library="$LIBATOMIC"
    for program in "$BRANNIC" "$ZELVANE"; do
      exe="$(basename "$program" .exe)"
      new_workdir "$E2E_ROOT/foreign_library/$exe-$kind"
      cp "$library" "$work/SiUSBXp.dll" || { fail "no library $library"; return; }
      start_session || { fail "no session"; return; }
      [ "$exe" = Brannic ] && { with_small_image; title=Brannic; } || title="Zelvane Update"
      start_program "$program" "$title"
      # No main window: the box is found by the program's name.
      window_gone
      expect_box " " "$(not_bridge_library_text quoted)" OK || return
      expect_boxes_shown 1 || return
      drive press=OK || return
      expect_exit 3
      [ -f "$work/foreign-calls.txt" ] && fail "the program called the foreign library: $(tr '\n' ' ' <"$work/foreign-calls.txt")"
      end_session
    done
  done
}

zelvane() {
  new_workdir "$E2E_ROOT/$1"
  start_session || { fail "no session"; return; }
  printf '%s\n' "log device.log" "record record.txt" "mcu-flash-out mcu-flash.bin" >"$work/scenario.txt"
}

# The program's threads while no update runs, counted once before the first.
idle_threads=1
count_idle_threads() {
  drive threads || return 1
  idle_threads="$(grep -o 'threads [0-9]*$' "$transcript" | tail -1 | awk '{ print $2 }')"
}

# zelvane_outcome SHOT UPPER-TEXT: the outcome of a run shows without a box;
# waits for the worker to end and checks both final lines.
zelvane_outcome() {
  drive "threads-back=$idle_threads" flush || return 1
  shot "$1"
  expect_status_text "$1" upper "$2"
  expect_status_text "$1" lower "Power cycle your unit"
}

resets_sent() { record_count " packet .* kind=reset "; }

# Success from the application, then a second run in the same process, which
# finds the device at the image's version and programs it again.
case_zelvane_success() {
  zelvane zelvane_success
  # 4 ms per reply: the programming, which follows the drawing of both lines,
  # lasts several seconds.
  scenario "device serial=ZQ01 app-version=erased latency-us=4000"
  start_program "$ZELVANE" "Zelvane Update"
  drive size || return
  grep -q 'size 250 x 200 ' "$transcript" || fail "window is not 250 x 200"
  shot zelvane-idle
  count_idle_threads || return
  drive command=110 || return
  # The flash keys are set after both lines were drawn.
  wait_record " packet .* kind=set-keys " || return
  drive flush || return
  shot zelvane-updating
  expect_status_text zelvane-updating upper "Updating Firmware"
  expect_status_text zelvane-updating lower "Do NOT turn power OFF"
  zelvane_outcome zelvane-success "Firmware update ok" || return
  [ "$(resets_sent)" = 1 ] || fail "expected one reset after the first run, log has $(resets_sent)"
  note "second run"
  drive command=110 no-box=1000 || return
  zelvane_outcome zelvane-success-again "Firmware update ok" || return
  [ "$(resets_sent)" = 2 ] || fail "expected a reset after each run, log has $(resets_sent)"
  expect_boxes
  grep -q 'Bootload is enabled' "$work/program.out" && note "standard output: Bootload is enabled"
  drive command=105 gone
  expect_exit 0
}

# The device does not come back from the application into its bootloader.
case_zelvane_not_back() {
  zelvane zelvane_not_back
  scenario "device serial=ZQ01 reenumerate-ms=never"
  start_program "$ZELVANE" "Zelvane Update"
  drive size || return
  count_idle_threads || return
  drive command=110 || return
  expect_box " " "Error finding the selected device!" OK || return
  drive press=OK || return
  zelvane_outcome zelvane-not-updated "Firmware  not updated" || return
  [ "$(resets_sent)" = 0 ] || fail "a reset was sent"
  expect_running
  drive close gone
  expect_exit 0
}

# The firmware is built for device code 0x84; the device reports 0x83.
case_zelvane_wrong_device() {
  zelvane zelvane_wrong_device
  scenario "device serial=ZQ01 device-code=0x83"
  start_program "$ZELVANE" "Zelvane Update"
  drive size || return
  count_idle_threads || return
  drive command=110 || return
  expect_box " " "The device code in the hex file does not match the selected device!" OK || return
  drive flush
  shot zelvane-wrong-device
  drive press=OK || return
  zelvane_outcome zelvane-wrong-device-outcome "Firmware  not updated" || return
  expect_record_lacks " kind=write-half " "pages were written"
  [ "$(resets_sent)" = 0 ] || fail "a reset was sent"
  drive command=105 gone
  expect_exit 0
}

# A device at 1.5 and the firmware at 1.4: the downgrade question, No being
# its default; No, Enter and Escape (real key presses) leave the device
# unprogrammed, Yes in a fourth run programs it.
case_zelvane_downgrade() {
  zelvane zelvane_downgrade
  scenario "device serial=ZQ01 app-version=1.5"
  start_program "$ZELVANE" "Zelvane Update"
  drive size || return
  count_idle_threads || return
  local run answer
  for answer in press=No Return Escape; do
    run=$((${run:-0} + 1))
    note "run $run: $answer"
    drive command=110 || return
    expect_box "Ok?" "\\nReplacing with an older firmare" "Yes,No" || return
    expect_box_details none No enabled || return
    [ $run = 1 ] && shot zelvane-downgrade-question
    if [ "$answer" = press=No ]; then
      drive press=No || return
    else
      key "$answer"
      drive box-gone || return
    fi
    zelvane_outcome "zelvane-downgrade-declined-$run" "Firmware  not updated" || return
    expect_record_lacks " kind=write-half " "pages were written after $answer"
    [ "$(resets_sent)" = 0 ] || fail "a reset was sent after $answer"
  done
  note "run 4: Yes"
  drive command=110 || return
  expect_box "Ok?" "\\nReplacing with an older firmare" "Yes,No" || return
  drive press=Yes || return
  zelvane_outcome zelvane-downgrade-accepted "Firmware update ok" || return
  [ "$(record_count " kind=write-half ")" -gt 0 ] || fail "no page was written after Yes"
  [ "$(resets_sent)" = 1 ] || fail "expected one reset after Yes"
  local question="Ok?|\\nReplacing with an older firmare"
  expect_boxes "$question" "$question" "$question" "$question"
  drive command=105 gone
  expect_exit 0
}

# The device's CRC bytes for a page never come: the page counts as mismatched.
# Exit while its box is open asks nothing over it and waits; the outcome that
# follows the box overtakes the request, and the window stays to show it.
case_zelvane_crc_mismatch() {
  zelvane zelvane_crc_mismatch
  scenario "device serial=ZQ01" "reply write-half 2 nocrc"
  start_program "$ZELVANE" "Zelvane Update"
  drive size || return
  count_idle_threads || return
  drive command=110 || return
  expect_box " " "CRC Mismatch on Page " OK || return
  shot zelvane-crc-mismatch
  expect_worker_box_kept "CRC Mismatch on Page " " " || return
  drive press=OK || return
  zelvane_outcome zelvane-crc-outcome "Firmware  not updated" || return
  [ "$(resets_sent)" = 0 ] || fail "a reset was sent after the mismatch"
  expect_running
  expect_boxes_shown 0 || return
  drive command=105 gone
  expect_exit 0
  expect_boxes " |CRC Mismatch on Page " " |CRC Mismatch on Page "
}

# The release bundles' programs, run as the guide says: the bundle's folder
# with SiUSBXp.dll put next to the program. Brannic's bundle carries the
# image under the name Brannic opens; Zelvane's carries its firmware inside.
case_bundle_brannic() {
  brannic bundle_brannic || return
  scenario "device serial=ZQ01 erase-ms=1000"
  local file
  for file in "$BUNDLES/Brannic/"*; do
    [ "${file##*/}" = Brannic.exe ] || [ -d "$file" ] || cp "$file" "$work/"
  done
  start_program "$BUNDLES/Brannic/Brannic.exe" Brannic
  drive size || return
  # A release's Brannic, pinned to its image: its About box's title is the plain one.
  drive command=104 || return
  expect_box "About Brannic" "Brannic, Version $kit_version\"|\"FPGA configuration flash updater" OK || return
  drive press=OK command=110 || return
  expect_box " " "FLASH update ok " OK || return
  drive press=OK gone
  expect_exit 0
  expect_flash "$work/flash.bin" "$BUNDLES/image.raw.bin"
}

case_bundle_zelvane() {
  zelvane bundle_zelvane || return
  scenario "device serial=ZQ01 device-code=0x83 app-version=1.2 latency-us=4000"
  start_program "$BUNDLES/Zelvane/Zelvane.exe" "Zelvane Update"
  drive size || return
  count_idle_threads || return
  drive command=110 || return
  zelvane_outcome bundle-zelvane "Firmware update ok" || return
  expect_boxes
  drive command=105 gone
  expect_exit 0
  # Every page the bundle's firmware gives is in the microcontroller's flash.
  local held
  held="$(python3 - "$here/../../tools/dist" "$BUNDLES/firmware.hex" "$work/mcu-flash.bin" 2>&1 <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import dist
pages = dist.firmware_pages(open(sys.argv[2], "rb").read())
flash = open(sys.argv[3], "rb").read()
size = dist.PAGE_SIZE
for page, data in sorted(pages.items()):
    if flash[page * size:(page + 1) * size] != data:
        sys.exit("page %d differs" % page)
print("flash holds the %d pages of the bundle's firmware" % len(pages))
PY
)" && note "$held" || fail "the flash does not hold the bundle's firmware: $held"
}

# ------------------------------------------------------------ recorded sessions
# Each session runs twice: against the stand-in alone, then with the
# recording SiUSBXp.dll chained in front of it. The recorder must change
# nothing that the device or the user sees: the same packets, replies and
# opens in the device's record, the same boxes, the same flash. The second run
# leaves its trace, SiUSBXp-trace-<date>-<time>.txt, beside the program;
# tests/recordings/ keeps one of each, replayed natively.

session_brannic_success() {
  scenario "device serial=ZQ01 erase-ms=1000 latency-us=100"
  play_brannic_success || return
  expect_flash "$work/flash.bin" "$RECORDING_RAW"
}

# The user's part of the session, also in its replay.
play_brannic_success() {
  cp "$RECORDING_STORED" "$work/ZQ_201201222012.bin"
  start_program "$BRANNIC" Brannic
  drive command=110 || return
  expect_box " " "FLASH update ok " OK || return
  drive press=OK gone
  expect_exit 0
}

# The 40th chunk is answered wrongly, and again when it is sent once more.
session_brannic_fatal() {
  scenario "device serial=ZQ01 erase-ms=1000 latency-us=100" "reply page-program 40 wrong" "reply page-program 41 wrong"
  cp "$RECORDING_STORED" "$work/ZQ_201201222012.bin"
  start_program "$BRANNIC" Brannic
  drive command=110 || return
  expect_box "Critical Error!!! " "Flash Write ERROR!" OK || return
  drive press=OK || return
  expect_box "Critical Error!!! " " " OK || return
  drive press=OK
  expect_exit 1
  expect_record_has " fault reply dev=0 handle=[0-9]+ kind=page-program nth=41 reply=wrong$"
}

# Zelvane with the small firmware (signature page 29, device code 0x82, 1.4).
session_zelvane_success() {
  scenario "device serial=ZQ01 device-code=0x82 app-version=erased latency-us=20"
  start_program "$ZELVANE_RECORDING" "Zelvane Update"
  drive size || return
  count_idle_threads || return
  drive command=110 || return
  zelvane_outcome recorded-zelvane-success "Firmware update ok" || return
  expect_record_has " on-bus dev=0 index=0 mode=bootloader serial=$(hex_of 'ZQBLD~')$"
  drive command=105 gone
  expect_exit 0
}

session_zelvane_crc_mismatch() {
  scenario "device serial=ZQ01 device-code=0x82 app-version=1.3 latency-us=20" "reply write-half 2 nocrc"
  play_zelvane_crc_mismatch
}

play_zelvane_crc_mismatch() {
  start_program "$ZELVANE_RECORDING" "Zelvane Update"
  drive size || return
  count_idle_threads || return
  drive command=110 || return
  expect_box " " "CRC Mismatch on Page " OK || return
  drive press=OK || return
  zelvane_outcome recorded-zelvane-crc "Firmware  not updated" || return
  drive command=105 gone
  expect_exit 0
}

# What the device saw and answered, from its record without times: packets
# with their replies, opens, closes, the device on and off the bus, faults.
record_essence() {
  sed -e 's/^[0-9]* //' -e 's/ due=[0-9-]*//' "$1" | grep -E '^(opened|closed|packet|on-bus|off-bus|fault) '
}

boxes_of() { grep -o 'box caption=.*' "$1"; }

# recorded SESSION HEADER: the session bare, then through the recorder; compares both.
recorded() {
  local session="$1" header="$2" bare
  "$header" "recorded_$session/bare" || return
  "session_$session"
  end_session
  bare="$work"
  "$header" "recorded_$session/recorded" || return
  chain_recorder
  "session_$session"
  end_session
  [ -s "$bare/record.txt" ] || { fail "no record of the bare run"; return; }
  if [ "$(record_essence "$bare/record.txt")" != "$(record_essence "$work/record.txt")" ]; then
    fail "the device saw another session through the recorder: $(diff <(record_essence "$bare/record.txt") \
      <(record_essence "$work/record.txt") | head -5)"
  else
    note "record the same through the recorder ($(record_essence "$work/record.txt" | wc -l) lines compared)"
  fi
  [ "$(boxes_of "$bare/transcript.txt")" = "$(boxes_of "$work/transcript.txt")" ] ||
    fail "other boxes through the recorder"
  local flash
  for flash in flash.bin mcu-flash.bin; do
    [ -f "$bare/$flash" ] || continue
    cmp -s "$bare/$flash" "$work/$flash" || fail "$flash differs through the recorder"
  done
  local trace
  trace="$(ls "$work"/SiUSBXp-trace-*.txt 2>/dev/null | head -1)"
  [ -n "$trace" ] || { fail "no trace beside the program"; return; }
  [ "$(head -1 "$trace")" = "SiUSBXp-trace 2" ] || fail "the trace does not start with its format line"
  local writes packets
  writes="$(grep -c '^call [0-9 ]* WriteDevice ' "$trace")"
  packets="$(record_count ' packet ')"
  [ "$writes" = "$packets" ] || fail "trace has $writes writes, the device saw $packets"
  cp "$trace" "$work/recording.txt"
  note "trace: $(grep -c '^call ' "$trace") calls, $writes packets, $(stat -c %s "$trace") bytes"
}

case_recorded_brannic_success() { recorded brannic_success brannic; }
case_recorded_brannic_fatal() { recorded brannic_fatal brannic; }
case_recorded_zelvane_success() { recorded zelvane_success zelvane; }
case_recorded_zelvane_crc_mismatch() { recorded zelvane_crc_mismatch zelvane; }

# The recording SiUSBXp.dll alone, without the maker's library beside it,
# also when E2E_RECORD_ALL has chained it in front of the stand-in.
no_maker_library() {
  rm -f "$work/SiUSBXp.dll" "$work/SiUSBXp.vendor.dll"
  cp "$RECORDER" "$work/SiUSBXp.dll"
}

# The recorder without the maker's library: both programs show their usual
# "not connected" box, and the trace says what was missing.
case_recorded_brannic_no_library() {
  brannic recorded_no_library/brannic || return
  no_maker_library
  with_small_image
  start_program "$BRANNIC" Brannic
  drive command=110 || return
  expect_box " " "Usb device not connected!" OK || return
  drive press=OK command=105 gone
  expect_exit 0
  grep -q '^missing library .*SiUSBXp.vendor.dll' "$work"/SiUSBXp-trace-*.txt || fail "trace does not name the missing library"
  end_session
  zelvane recorded_no_library/zelvane || return
  no_maker_library
  start_program "$ZELVANE" "Zelvane Update"
  drive command=110 || return
  expect_box " " "Nothing connected!" OK || return
  drive press=OK command=105 gone
  expect_exit 0
  grep -q '^call [0-9 ]* CountDevices -> 2 count=' "$work"/SiUSBXp-trace-*.txt || fail "CountDevices did not fail in the trace"
}

# ------------------------------------------------------------ replayed sessions
# A recorded session of tests/recordings/ replayed under Wine through the
# stand-in: the program takes the recorded path and the stand-in's verdict
# closes the device log. Boxes are pressed at the driver's pace, not at the
# recording's, and the stand-in cannot tell a box from a pause: slack of 10 s.

replay_scenario() { printf '%s\n' "log device.log" "replay $RECORDINGS/$1 slack-ms=10000" >"$work/scenario.txt"; }

expect_replay_clean() {
  local calls
  # Every call, each poll of a folded run counted.
  calls="$(awk '/^call /{n++} /^polls /{n+=$2} END{print n+0}' "$RECORDINGS/$1")"
  grep -qx "replay clean: $calls calls" "$work/device.log" ||
    fail "no clean replay of $calls calls: $(grep -A2 '^replay\|replay diverged\|replay incomplete' "$work/device.log" | head -3)"
}

case_replayed_brannic_success() {
  brannic replayed_brannic_success || return
  replay_scenario brannic-success.txt
  play_brannic_success || return
  expect_replay_clean brannic-success.txt
}

case_replayed_zelvane_crc_mismatch() {
  zelvane replayed_zelvane_crc_mismatch || return
  replay_scenario zelvane-crc-mismatch.txt
  play_zelvane_crc_mismatch || return
  expect_replay_clean zelvane-crc-mismatch.txt
}

# A recording cut in the middle of a line: the stand-in names the line, no
# call reaches any device and Brannic finds none.
case_replayed_bad_recording() {
  brannic replayed_bad_recording || return
  head -c 3000 "$RECORDINGS/brannic-success.txt" >"$work/cut.txt"
  printf '%s\n' "log device.log" "replay cut.txt" >"$work/scenario.txt"
  with_small_image
  start_program "$BRANNIC" Brannic
  drive command=110 || return
  expect_box " " "Usb device not connected!" OK || return
  drive press=OK command=105 gone
  expect_exit 0
  local lines
  lines="$(($(tr -cd '\n' <"$work/cut.txt" | wc -c) + 1))"
  # The stand-in's refusal of the scenario, which only its log and standard error carry.
  grep -qF "replay cut.txt: line $lines: cut short (the line has no end); every call fails" "$work/device.log" ||
    fail "the device log lacks the refusal of the cut recording"
}

# Zelvane's window keeps its lines: minimised and restored, resized, while
# the flash is programmed and after the outcome, it shows both lines again.
case_zelvane_repaint() {
  zelvane zelvane_repaint
  # 6 ms per reply: the programming lasts several seconds.
  scenario "device serial=ZQ01 app-version=erased latency-us=6000"
  start_program "$ZELVANE" "Zelvane Update"
  drive size || return
  count_idle_threads || return
  drive command=110 || return
  wait_record " packet .* kind=set-keys fate=carried-out " || return
  repainted zelvane-programming "Updating Firmware" "Do NOT turn power OFF" || return
  expect_record_lacks " packet .* kind=reset " "the programming had ended before the window was repainted"
  drive "threads-back=$idle_threads" || return
  repainted zelvane-outcome "Firmware update ok" "Power cycle your unit" || return
  [ "$(resets_sent)" = 1 ] || fail "expected one reset, log has $(resets_sent)"
  drive command=105 gone
  expect_exit 0
}

# Zelvane's last texts show once its worker has ended, with the mouse still
# and no message handled by the window since the command.
case_zelvane_drawn_at_once() {
  zelvane zelvane_drawn_at_once
  scenario "device serial=ZQ01 app-version=erased"
  start_program "$ZELVANE" "Zelvane Update"
  count_idle_threads || return
  drive command=110 || return
  wait_record " packet .* kind=reset " || return
  drive "threads-back=$idle_threads" size || return
  shot zelvane-outcome-unflushed
  expect_status_text zelvane-outcome-unflushed upper "Firmware update ok"
  expect_status_text zelvane-outcome-unflushed lower "Power cycle your unit"
  drive command=105 gone
  expect_exit 0
}

# Exit chosen while the downgrade question is open, once the device has been
# told to start its bootloader, asks nothing over it and waits; answered Yes,
# the device is being programmed and Exit asks now; No lets the update
# finish. 6 ms per reply keeps the programming going for several seconds.
case_zelvane_close_over_question() {
  zelvane zelvane_close_over_question
  scenario "device serial=ZQ01 app-version=1.5 latency-us=6000"
  start_program "$ZELVANE" "Zelvane Update"
  drive size || return
  count_idle_threads || return
  drive command=110 || return
  expect_box "Ok?" "\\nReplacing with an older firmare" "Yes,No" || return
  expect_worker_box_kept "\\nReplacing with an older firmare" "Ok?" "Yes,No" || return
  drive press=Yes || return
  expect_box " " "$zelvane_question" "Yes,No" || return
  drive press=No || return
  zelvane_outcome zelvane-programmed-after-waiting "Firmware update ok" || return
  [ "$(resets_sent)" = 1 ] || fail "expected one reset, log has $(resets_sent)"
  local question="Ok?|\\nReplacing with an older firmare"
  expect_boxes "$question" "$question" " |$zelvane_question"
  drive command=105 gone
  expect_exit 0
}

# The question brought to the front takes the keyboard: with "Ok?" open
# (the unit told to start its bootloader), a click on the main window and a
# second Update Firmware is refused, its box closed by Enter; then a click on
# the main window's close box brings the question to the front, and Enter
# (its default, No) or Escape answers it, as on a question never left. The
# close request that waited is then dropped: nothing on the unit was changed.
# Each answer in a program of its own, with the unit in its application.
question_keeps_keyboard() {
  local answer="$1"
  zelvane "zelvane_question_keeps_keyboard/$answer"
  scenario "device serial=ZQ01 app-version=1.5"
  start_program "$ZELVANE" "Zelvane Update"
  drive size || return 1
  count_idle_threads || return 1
  drive command=110 || return 1
  expect_box "Ok?" "\\nReplacing with an older firmare" "Yes,No" || return 1
  click_client || return 1
  drive command=110 || return 1
  expect_box " " "$refusal_open_message" OK || return 1
  key Return
  wait_boxes_shown 1 || return 1
  click_close_box || return 1
  expect_box "Ok?" "\\nReplacing with an older firmare" "Yes,No" || return 1
  key "$answer"
  wait_boxes_shown 0 || return 1
  zelvane_outcome "zelvane-question-keyboard-$answer" "Firmware  not updated" || return 1
  expect_record_lacks " kind=write-half " "pages were written after $answer"
  expect_running
  local question="Ok?|\\nReplacing with an older firmare"
  expect_boxes "$question" " |$refusal_open_message" "$question"
  drive command=105 gone
  expect_exit 0
}

case_zelvane_question_keeps_keyboard() {
  question_keeps_keyboard Return || return
  end_session
  question_keeps_keyboard Escape
}

# No device of ours: with the search's box open, Update Firmware points to
# that box, and closing just closes.
case_zelvane_no_device() {
  zelvane zelvane_no_device
  scenario "device serial=XX99"
  start_program "$ZELVANE" "Zelvane Update"
  drive size || return
  drive command=110 || return
  expect_box " " "Error finding the selected device!" OK || return
  drive command=110 || return
  expect_box " " "$refusal_open_message" OK || return
  expect_box_details main OK disabled || return
  drive press=OK || return
  drive close gone
  expect_exit 0
  expect_boxes " |Error finding the selected device!" " |$refusal_open_message"
}

# A slow device: closing while its flash is programmed asks, No being the
# default, and Enter lets the update finish; in a second run the question,
# left open, is withdrawn by the program when the update reaches its outcome;
# in a third run, once the device has been told to start its bootloader, Yes
# ends the program at once with exit code 1. 6 ms per reply makes the programming last several seconds;
# a longer latency would widen the moments in which a worker held off the
# processor past its 100 ms reply wait misses a reply that came meanwhile
# (a CRC mismatch on a busy machine).
case_zelvane_close_while_programming() {
  zelvane zelvane_close_while_programming
  scenario "device serial=ZQ01 latency-us=6000"
  start_program "$ZELVANE" "Zelvane Update"
  drive size || return
  count_idle_threads || return
  drive command=110 || return
  wait_record " packet .* kind=set-keys fate=carried-out " || return
  drive close || return
  expect_box " " "$zelvane_question" "Yes,No" || return
  expect_box_details main No disabled || return
  key Return
  drive box-gone || return
  zelvane_outcome zelvane-programmed-after-no "Firmware update ok" || return
  [ "$(resets_sent)" = 1 ] || fail "expected one reset after the first run, log has $(resets_sent)"
  note "second run: the question left open"
  drive command=110 || return
  wait_record_count " packet .* kind=set-keys fate=carried-out " 2 || return
  drive close || return
  expect_box " " "$zelvane_question" "Yes,No" || return
  # Withdrawn by the program at the outcome, which the window then shows.
  drive "find-box=$zelvane_question" box-gone || return
  zelvane_outcome zelvane-question-withdrawn "Firmware update ok" || return
  [ "$(resets_sent)" = 2 ] || fail "expected a reset after each run, log has $(resets_sent)"
  expect_running
  expect_boxes_shown 0 || return
  note "third run"
  drive command=110 || return
  # The second run's own bootloader request: the worker's 2000 ms wait and
  # the programming are still to come.
  wait_record_count " packet .* kind=enter-bootloader fate=carried-out " 3 || return
  drive command=105 || return
  expect_box " " "$zelvane_question" "Yes,No" || return
  drive press=Yes gone
  expect_exit 1
  [ "$(resets_sent)" = 2 ] || fail "a reset was sent after the third run was left"
  # The left-open question is read twice: once shown, once found to wait for it.
  expect_boxes " |$zelvane_question" " |$zelvane_question" " |$zelvane_question" " |$zelvane_question"
}

main() {
  local name="${1:-}"
  if [ "$name" = prefix ]; then
    make_prefix
    exit $?
  fi
  if ! declare -F "case_$name" >/dev/null; then
    echo "usage: e2e.sh prefix | $(declare -F | sed -n 's/^declare -f case_//p' | tr '\n' ' ')"
    exit 2
  fi
  trap end_session EXIT
  "case_$name"
  end_session
  trap - EXIT
  if [ $e2e_status -eq 0 ]; then
    echo "PASS $name"
  else
    echo "FAIL $name (see $work)"
  fi
  exit $e2e_status
}

main "$@"
