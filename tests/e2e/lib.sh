# Shared by the end-to-end cases (e2e.sh) and the demo (demo.sh): a private
# 32-bit Wine prefix, a private Xvfb display, one program under Wine in a
# fresh working folder with the SiUSBXp.dll stand-in, and the driver that
# plays the user. Source it; it sets no options of the caller's shell.
#
# Expects: E2E_ROOT (folder for the prefix and the cases' folders), DRIVER,
# SIUSBXP (and RECORDER for chain_recorder); the programs' paths are given to
# start_program.

E2E_PREFIX="${E2E_PREFIX:-$E2E_ROOT/prefix}"
E2E_TIMEOUT="${E2E_TIMEOUT:-30}"
export WINEARCH=win32 WINEDEBUG=-all WINEPREFIX="$E2E_PREFIX"
# Keep Wine from offering to install Mono or Gecko while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

e2e_status=0
xvfb_pid=""
program_pid=""
program_title=""
program_exe=""
# What the driver finds the program by: its main window, or, once that is
# gone (window_gone), the program itself, for the boxes it still shows.
driver_target=""
t0_ms=0
work=""
transcript=""

now_ms() { date +%s%3N; }

# One transcript line, with the time since the program was started.
note() {
  local line
  line="$(awk -v now="$(now_ms)" -v t0="$t0_ms" -v text="$*" \
    'BEGIN { printf "[%8.3f] %s", (t0 ? (now - t0) / 1000 : 0), text }')"
  echo "$line"
  [ -n "$transcript" ] && echo "$line" >>"$transcript"
  return 0
}

fail() {
  note "FAIL: $*"
  e2e_status=1
}

# A new prefix for this run: win32, a virtual desktop "Default" of 800x600 so
# that every process of the session, the driver included, shares one desktop
# whose windows have captions drawn by Wine.
make_prefix() {
  rm -rf "$E2E_PREFIX"
  mkdir -p "$(dirname "$E2E_PREFIX")"
  wineboot -i >/dev/null 2>&1 </dev/null || { echo "wineboot failed"; return 1; }
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 &&
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null 2>&1 ||
    { echo "cannot set the virtual desktop"; return 1; }
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  [ -f "$E2E_PREFIX/system.reg" ] || { echo "no prefix made"; return 1; }
  add_marlett || return 1
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  echo "prefix ready: $E2E_PREFIX"
}

# Wine draws the caption buttons with its Marlett font (without it they read
# "0 1 r"). This Wine does not look in the folder where Debian's fonts-wine
# puts it, so the prefix gets a copy in its own Fonts folder, checked by the
# driver.
E2E_MARLETT="${E2E_MARLETT:-/usr/share/wine/fonts/marlett.ttf}"
add_marlett() {
  local fonts="$E2E_PREFIX/drive_c/windows/Fonts"
  if [ ! -f "$fonts/marlett.ttf" ]; then
    [ -f "$E2E_MARLETT" ] || { echo "no Marlett font at $E2E_MARLETT (Debian package fonts-wine)"; return 1; }
    mkdir -p "$fonts" && cp "$E2E_MARLETT" "$fonts/marlett.ttf" || { echo "cannot copy Marlett into the prefix"; return 1; }
  fi
  # Into a file, not a pipe: a wineserver started here would keep a pipe open.
  wine "$DRIVER" font=Marlett >"$E2E_PREFIX/font-check.txt" 2>&1 </dev/null
  grep -q 'font "Marlett" present' "$E2E_PREFIX/font-check.txt" ||
    { echo "Wine does not find Marlett in $fonts"; return 1; }
}

# Starts a display of our own (Xvfb picks a free number) and a fresh
# wineserver on it.
start_session() {
  [ -f "$E2E_PREFIX/system.reg" ] || { echo "no Wine prefix at $E2E_PREFIX (run: e2e.sh prefix)"; return 1; }
  [ -f "$E2E_PREFIX/drive_c/windows/Fonts/marlett.ttf" ] || add_marlett || return 1
  local fdfile="$work/display.txt"
  : >"$fdfile"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  local i
  for i in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  [ -s "$fdfile" ] || { echo "Xvfb did not start"; return 1; }
  export DISPLAY=":$(tr -d '\n ' <"$fdfile")"
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  return 0
}

end_session() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    note "program still running; ending the Wine session"
  fi
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
  return 0
}

# A fresh working folder with the stand-in library.
new_workdir() {
  work="$1"
  rm -rf "$work"
  mkdir -p "$work/shots"
  transcript="$work/transcript.txt"
  : >"$transcript"
  cp "$SIUSBXP" "$work/SiUSBXp.dll"
  # E2E_RECORD_ALL=1: every session through the recording SiUSBXp.dll, as a
  # technician's PC would record it (tests/recordings/field_goals.sh).
  [ -z "${E2E_RECORD_ALL:-}" ] || chain_recorder
}

# Puts the recording SiUSBXp.dll in front of the stand-in, which becomes the
# maker's library SiUSBXp.vendor.dll beside it (once).
chain_recorder() {
  [ -f "$work/SiUSBXp.vendor.dll" ] && return 0
  mv "$work/SiUSBXp.dll" "$work/SiUSBXp.vendor.dll"
  cp "$RECORDER" "$work/SiUSBXp.dll"
}

# start_program PROGRAM.exe TITLE: runs it from the working folder with the
# scenario file scenario.txt found there.
start_program() {
  cp "$1" "$work/"
  program_title="$2"
  local exe
  exe="$(basename "$1")"
  program_exe="$exe"
  driver_target="window=$program_title"
  t0_ms="$(now_ms)"
  (cd "$work" && KIT_SIM_SCENARIO=scenario.txt exec wine "$exe" >"$work/program.out" 2>&1 </dev/null) &
  program_pid=$!
  note "started $exe"
}

# The main window has gone while the program still runs: later driver runs
# find the program by its file name.
window_gone() {
  driver_target="program=$program_exe"
}

# drive STEP...: one run of the driver against the program's main window (or,
# after window_gone, the program); its lines go to the transcript. Returns the
# driver's status.
drive() {
  local out rc
  # Into a file, not a pipe: Wine's background processes would keep a pipe open.
  (cd "$work" && wine "$DRIVER" --since="$t0_ms" --timeout="$E2E_TIMEOUT" \
    "$driver_target" "$@" >"$work/driver.out" 2>&1 </dev/null)
  rc=$?
  out="$(tr -d '\r' <"$work/driver.out" |
    grep -v -e "^\[ *[0-9.]*\] window \"$program_title\" found$" -e "^\[ *[0-9.]*\] program \"$program_exe\" found$")"
  if [ -n "$out" ]; then
    printf '%s\n' "$out"
    printf '%s\n' "$out" >>"$transcript"
  fi
  [ $rc -eq 0 ] || fail "driver steps failed: $*"
  return $rc
}

# expect_box CAPTION TEXT BUTTONS: waits for the next box and checks it.
expect_box() {
  local want="box caption=\"$1\" text=\"$2\" buttons=$3"
  local before
  before="$(wc -l <"$transcript")"
  drive box || return 1
  local got
  got="$(tail -n +"$((before + 1))" "$transcript" | grep -o 'box caption=.*' | tail -1)"
  [ "$got" = "$want" ] || { fail "expected $want"; return 1; }
  return 0
}

shot() {
  local file="$work/shots/$1.png"
  import -display "$DISPLAY" -window root "$file" 2>/dev/null || { fail "screenshot $1"; return 1; }
  note "screenshot $1.png"
}

# The client area's origin on screen, from the driver's size line.
client_origin() {
  grep -o 'client [0-9]* x [0-9]* at [0-9]*,[0-9]*' "$transcript" | tail -1 | awk '{ print $6 }'
}

# line_drawn SHOT upper|lower: the status line's cells hold pixels that differ
# from the window colour (sampled in the client area's lower part); sets
# line_share to the share of them, line_background to that colour.
line_drawn() {
  local file="$work/shots/$1.png" origin x y line_y
  line_share=0
  line_background=""
  origin="$(client_origin)"
  [ -n "$origin" ] || return 2
  x="${origin%,*}"
  y="${origin#*,}"
  [ "$2" = upper ] && line_y=10 || line_y=40
  line_background="$(convert "$file" -format "%[pixel:p{$((x + 200)),$((y + 130))}]" info:)"
  line_share="$(convert "$file" -crop "180x16+$((x + 10))+$((y + line_y))" +repage \
    -fuzz 8% -fill white -opaque "$line_background" -fill black +opaque white \
    -format '%[fx:1-mean]' info:)"
  awk -v s="$line_share" 'BEGIN { exit !(s > 0.03) }'
}

# expect_text_drawn SHOT upper|lower: line_drawn, in the transcript.
expect_text_drawn() {
  line_drawn "$1" "$2"
  case $? in
    0) note "$2 status line drawn in $1.png (${line_share} of its pixels are text)" ;;
    2) fail "no client origin known (drive size first)"; return 1 ;;
    *) fail "$2 status line not drawn in $1.png (${line_share} text pixels against $line_background)" ;;
  esac
}

# expect_status_text SHOT upper|lower TEXT: the line is drawn, and the ink on
# it is as wide as TEXT in the default font (measured by the driver), which
# tells the texts of one line apart (e.g. "Firmware update ok" from
# "Firmware  not updated").
expect_status_text() {
  local file="$work/shots/$1.png" origin x y line_y box ink wanted
  expect_text_drawn "$1" "$2" || return 1
  origin="$(client_origin)"
  x="${origin%,*}"
  y="${origin#*,}"
  [ "$2" = upper ] && line_y=10 || line_y=40
  box="$(convert "$file" -crop "226x16+$((x + 10))+$((y + line_y))" +repage \
    -bordercolor white -border 1 -fuzz 8% -trim -format '%@' info:)"
  ink="${box%%x*}"
  wanted="$(cd "$work" && wine "$DRIVER" "text-width=$3" </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/.*text-width \([0-9]*\) .*/\1/p')"
  [ -n "$wanted" ] || { fail "cannot measure \"$3\""; return 1; }
  if [ "$ink" -le "$wanted" ] && [ "$ink" -ge $((wanted - 6)) ]; then
    note "$2 line of $1.png reads \"$3\" by its width ($ink px of $wanted)"
  else
    fail "$2 line of $1.png is $ink px wide, \"$3\" would be $wanted"
  fi
}

# expect_exit CODE [SECONDS]: waits for the program to end and checks its exit code.
expect_exit() {
  local want="$1" limit="${2:-$E2E_TIMEOUT}" i rc
  for i in $(seq 1 $((limit * 10))); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program_pid" 2>/dev/null; then
    fail "program did not end within $limit s"
    return 1
  fi
  wait "$program_pid"
  rc=$?
  program_pid=""
  note "program ended with exit code $rc"
  [ "$rc" = "$want" ] || { fail "expected exit code $want"; return 1; }
  return 0
}

# The program still runs.
expect_running() {
  kill -0 "$program_pid" 2>/dev/null || { fail "program is not running"; return 1; }
  note "program still running"
}

# expect_boxes "caption|text" ...: every box of the transcript, in order.
expect_boxes() {
  local got want=""
  got="$(grep -o 'box caption=.*' "$transcript" | sed 's/ buttons=.*//; s/^box caption=//; s/" text="/|/; s/^"//; s/"$//')"
  want="$(printf '%s\n' "$@")"
  if [ "$got" != "$want" ]; then
    fail "boxes differ; expected:"$'\n'"$want"$'\n'"got:"$'\n'"$got"
    return 1
  fi
  note "boxes in order: $#"
}

# expect_flash FLASH RAW: the flash file starts with the raw image and is
# erased (0xFF) after it.
expect_flash() {
  local flash="$1" raw="$2" size rest
  [ -f "$flash" ] || { fail "no flash file $flash"; return 1; }
  size="$(stat -c %s "$raw")"
  if ! cmp -s -n "$size" "$flash" "$raw"; then
    fail "flash does not start with the image ($(cmp -n "$size" "$flash" "$raw" 2>&1 | head -1))"
    return 1
  fi
  rest="$(tail -c +"$((size + 1))" "$flash" | tr -d '\377' | wc -c)"
  [ "$rest" = 0 ] || { fail "flash after the image holds $rest bytes that are not erased"; return 1; }
  note "flash holds the $size-byte image, erased after it"
}

# The record file (record.txt, sim/README.md) is what the cases read of the
# device's side: an entry a line in a fixed format. The device log beside it
# is for people. PATTERN is an extended regular expression matched against
# the record's lines, e.g. ' packet .* kind=select-speed '.

# hex_of TEXT: TEXT's bytes as the record writes them (upper-case hex).
hex_of() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n' | tr a-f A-F; }

# record_count PATTERN: how many lines of the record match PATTERN.
record_count() { grep -c -E -- "$1" "$work/record.txt" 2>/dev/null; }

# wait_record PATTERN: waits until the record has a line matching PATTERN,
# so that a step that must come after a device event is ordered by the
# event itself.
wait_record() { wait_record_count "$1" 1; }

# wait_record_count PATTERN N: waits until N lines of the record match PATTERN.
wait_record_count() {
  local i
  for i in $(seq 1 $((E2E_TIMEOUT * 10))); do
    [ "$(record_count "$1")" -ge "$2" ] && { note "record shows \"$1\" $2 times"; return 0; }
    sleep 0.1
  done
  fail "record did not show \"$1\" $2 times within $E2E_TIMEOUT s"
  return 1
}

# expect_record_has PATTERN: a line of the record matches PATTERN.
expect_record_has() {
  [ -s "$work/record.txt" ] || { fail "no record"; return 1; }
  grep -q -E -- "$1" "$work/record.txt" || { fail "record lacks \"$1\""; return 1; }
  return 0
}

# expect_record_lacks PATTERN WHY: no line of the record matches PATTERN;
# otherwise fails saying WHY. No record at all lacks everything: the program
# never called the library, so the stand-in never built its world.
expect_record_lacks() {
  grep -q -E -- "$1" "$work/record.txt" 2>/dev/null && { fail "$2"; return 1; }
  return 0
}

# expect_found_box TEXT CAPTION BUTTONS: waits for a box of the program that
# shows TEXT, whichever box is in front, and checks it; later driver runs
# work on the topmost box again.
expect_found_box() {
  local want="box caption=\"$2\" text=\"$1\" buttons=$3"
  local before
  before="$(wc -l <"$transcript")"
  drive "find-box=$1" || return 1
  local got
  got="$(tail -n +"$((before + 1))" "$transcript" | grep -o 'box caption=.*' | tail -1)"
  [ "$got" = "$want" ] || { fail "expected $want"; return 1; }
  return 0
}

# expect_worker_box_kept TEXT CAPTION [BUTTONS]: the main window is brought to the front
# and Exit chosen while the worker's box TEXT is open: no question comes, the
# box is the only one and lies above the main window.
expect_worker_box_kept() {
  local before
  before="$(wc -l <"$transcript")"
  # Exit, sent: the driver goes on once the window procedure has returned
  # from it, which an open question would keep it from.
  drive raise --timeout=5 send-command=105 || return 1
  tail -n +"$((before + 1))" "$transcript" | grep -q 'command 105 handled' ||
    { fail "Exit did not return at once: a question came over the worker's box"; return 1; }
  expect_box "$2" "$1" "${3:-OK}" || return 1
  drive on-top || return 1
  expect_boxes_shown 1
}

# expect_box_details OWNER DEFAULT WINDOW: the box last read is owned by the
# main window ("main") or by none ("none"), has DEFAULT as its default button,
# and the main window is "enabled" or "disabled" meanwhile.
expect_box_details() {
  local want="box owner=$1 default=$2 window=$3" before got
  before="$(wc -l <"$transcript")"
  drive box-details || return 1
  got="$(tail -n +"$((before + 1))" "$transcript" | grep -o 'box owner=.*' | tail -1)"
  [ "$got" = "$want" ] || { fail "expected $want"; return 1; }
  return 0
}

# expect_boxes_shown N: the program shows N boxes right now.
expect_boxes_shown() {
  local before got
  before="$(wc -l <"$transcript")"
  drive boxes || return 1
  got="$(tail -n +"$((before + 1))" "$transcript" | grep -o 'boxes [0-9]*$' | tail -1)"
  [ "$got" = "boxes $1" ] || { fail "expected $1 boxes shown, found ${got#boxes }"; return 1; }
  return 0
}

# click_client: one real click of the mouse through the X server into the
# main window's client area, below the status lines; click_close_box: on
# the main window's close box (both from the driver's last size line).
click_client() {
  local origin
  origin="$(client_origin)"
  [ -n "$origin" ] || { fail "no client origin known (drive size first)"; return 1; }
  xdotool mousemove "$((${origin%,*} + 120))" "$((${origin#*,} + 110))" click 1
  note "click into the main window"
}
click_close_box() {
  local at
  at="$(grep -o 'close box at [0-9]*,[0-9]*' "$transcript" | tail -1 | awk '{ print $4 }')"
  [ -n "$at" ] || { fail "no close box known (drive size first)"; return 1; }
  xdotool mousemove "${at%,*}" "${at#*,}" click 1
  note "click on the main window's close box"
}

# wait_boxes_shown N: waits until the program shows N boxes, as after a key
# that closed one (the driver cannot tell which box a key went to).
wait_boxes_shown() {
  local i got
  for i in $(seq 1 $((E2E_TIMEOUT * 5))); do
    (cd "$work" && wine "$DRIVER" "$driver_target" boxes >"$work/driver.out" 2>&1 </dev/null)
    got="$(tr -d '\r' <"$work/driver.out" | grep -o 'boxes [0-9]*$' | tail -1)"
    [ "$got" = "boxes $1" ] && { note "boxes shown: $1"; return 0; }
    sleep 0.1
  done
  fail "the program did not come to show $1 boxes (${got:-none read})"
  return 1
}

# The box text said when the SiUSBXp.dll in the working folder is not the
# bridge's library, with that file's name as Wine gives it (Z: is /); in
# the driver's quoting, backslashes doubled, when given "quoted".
not_bridge_library_text() {
  local file
  file="Z:$(printf '%s/SiUSBXp.dll' "$work" | tr / '\\')"
  [ "${1:-}" = quoted ] && file="$(printf '%s' "$file" | sed 's/\\/\\\\/g')"
  printf '%s' "$file is not the USB bridge maker's SiUSBXp.dll. Take SiUSBXp.dll from the bridge maker's driver package, put it next to the program in place of this file and start the program again."
}

# key KEY: one real key press through the X server, to the window that has
# the keyboard focus (the newest box).
key() {
  xdotool key --clearmodifiers "$1"
  note "key $1"
}
