#!/usr/bin/env bash
# check_recorder.sh WINE CHECK_EXE RECORDER STANDIN PARTIAL WORKDIR: runs
# StandInCheck under Wine through the recording SiUSBXp.dll, chained in
# front of the stand-in renamed SiUSBXp.vendor.dll, and without a usable
# maker's library; checks the trace each run leaves.
# A Wine that fails to start the check (its wineserver lost at start-up: one
# "wine client error" line and no output) is told from the recorder's own
# failure: it is tried once more, and reported as a Wine failure, never as a
# fault of the recorder.
set -u
wine="$1"; check="$2"; recorder="$3"; standin="$4"; partial="$5"; work="$6"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/../tests/support/wine_check.sh"
mkdir -p "$work"
wine_session "$work"
status=0
fail() { echo "FAILED: $*"; status=1; }

# run_check NAME PROGRAM MODE [VAR=VALUE]...: StandInCheck MODE under Wine in
# the current folder with the variables set, its output in $work/NAME.out
# and NAME.err (outside the folder); ends as run_wine_check.
run_check() {
  local name="$1" program="$2" mode="$3"
  shift 3
  run_wine_check "$name" "$work/$name" "the recorder" env "$@" "$wine" "$program" "$mode"
}
# ran NAME WHAT PROGRAM MODE [VAR=VALUE]...: run_check, and a check that
# failed or a run without the library is a failure of WHAT. Ends 0 when the
# run's files are there to be checked.
ran() {
  local name="$1" what="$2" rc
  shift 2
  run_check "$name" "$@"
  rc=$?
  case $rc in
    0) return 0 ;;
    1|2) fail "$what: $(grep -a '^\(FAILED\|StandInCheck ends\)' "$work/$name.out" | tr -d '\r' | tr '\n' ' ')"
         return 0 ;;
  esac
  return 1
}
# fresh DIR: an empty folder holding StandInCheck.exe and the recorder.
fresh() {
  rm -rf "$work/$1"; mkdir -p "$work/$1"
  cp "$check" "$work/$1/StandInCheck.exe"; cp "$recorder" "$work/$1/SiUSBXp.dll"
  cd "$work/$1"
}
calls() { grep -c "^call [0-9]* [0-9]* [0-9]* $1 " "$2"; }

# The chain: every call reaches the stand-in, which walks its device as
# without the recorder, and every call is in the trace.
fresh chain
cp "$standin" SiUSBXp.vendor.dll
printf '%s\n' "log device.log" "device latency-us=20000 reenumerate-ms=300 reset-ms=200 app-version=1.0" >device.txt
check_chain() {
ran chain "device walk through the recorder" StandInCheck.exe device KIT_SIM_SCENARIO=device.txt SIUSBXP_TRACE=trace.txt ||
  return
[ "$(head -1 trace.txt)" = "SiUSBXp-trace 2" ] || fail "first line is not the format's"
grep -qx 'note library SiUSBXp.vendor.dll' trace.txt || fail "trace does not name the maker's library by its file name"
grep -qx 'note program StandInCheck.exe' trace.txt || fail "trace does not name the program by its file name"
# No folder of the machine in a trace that is sent away: no drive, no separator, not the folder's name.
grep -n '[\\/]\|[A-Za-z]:[\\/]\|chain' trace.txt | grep -v '^[0-9]*:call ' | head -1 | grep . && fail "the trace names a folder"
grep -q '^note qpc-frequency [1-9]' trace.txt || fail "no counter frequency"
grep -q 'WriteDevice handle=1 count=3 overlapped=0 bytes=0101D5 -> 0 written=3$' trace.txt || fail "the select-speed write is not recorded"
grep -q 'ReadDevice handle=1 count=1 overlapped=0 -> 0 read=1 bytes=D5$' trace.txt || fail "the select-speed reply is not recorded"
grep -q 'QueryDeviceString index=0 option=0 -> 0 text="ZQBLD~"$' trace.txt || fail "the bootloader's serial is not recorded"
# The device's 20 ms replies are waited for by runs of identical polls, each
# one polls line; every line is a call, a polls line or a note.
grep -q '^polls [0-9]* [0-9]* [0-9]* [0-9]* [0-9]* [0-9]* QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0$' trace.txt ||
  fail "no run of polls folded into a polls line"
# One WriteDevice line for every packet the device saw (the walk ends with ExitProcess).
packets="$(grep -c ' ms  write h=' device.log)"
[ "$(calls WriteDevice trace.txt)" = "$packets" ] || fail "trace has $(calls WriteDevice trace.txt) writes, device log $packets"
[ "$(calls OpenDevice trace.txt)" = 2 ] || fail "expected two OpenDevice lines"
grep -vq '^\(SiUSBXp-trace 2\|note .*\|call .*\|polls .*\)$' trace.txt && fail "a line of another kind: $(grep -v '^\(SiUSBXp-trace 2\|note .*\|call .*\|polls .*\)$' trace.txt | head -1)"
# A poll that gets an answer of its own stays a call line; two polls in a row
# with one answer never are two call lines.
awk '/^call [0-9]* [0-9]* [0-9]* QueryReceiveQueue /{ a = $0; sub(/^call [0-9]* [0-9]* [0-9]* /, "", a); if (a == prev) { print "two call lines of one answer: " a; exit 1 } prev = a; next } { prev = "" }' trace.txt || fail "polls of one answer not folded"
}
check_chain

# No maker's library beside the recorder, though one is in the working
# folder: every call fails as with no device attached, and the trace says why.
fresh nolibrary
mkdir -p elsewhere && cp "$standin" elsewhere/SiUSBXp.vendor.dll
check_nolibrary() {
cd elsewhere
ran nolibrary "calls did not all fail without the library" ../StandInCheck.exe broken SIUSBXP_TRACE=../trace.txt
local rc=$?
cd ..
[ $rc = 0 ] || return
grep -q '^missing library SiUSBXp.vendor.dll (error [0-9]*): every call fails' trace.txt || fail "trace does not say the library is missing, by its file name"
grep -q 'CountDevices -> 2 count=0$' trace.txt || fail "CountDevices did not fail with status 2"
[ "$(grep -c '^call ' trace.txt)" = 8 ] || fail "expected all eight calls recorded"
}
check_nolibrary

# A maker's library without seven of the ordinals: every call fails, even the one it has.
fresh partial
cp "$partial" SiUSBXp.vendor.dll
check_partial() {
ran partial "calls did not all fail with ordinals missing" StandInCheck.exe broken SIUSBXP_TRACE=trace.txt || return
grep -qx 'missing ordinal 2 (QueryDeviceString) in SiUSBXp.vendor.dll' trace.txt || fail "trace does not name ordinal 2"
grep -q '^missing ordinal 12 (QueryReceiveQueue) in ' trace.txt || fail "trace does not name ordinal 12"
grep -q '^missing ordinal 1 ' trace.txt && fail "ordinal 1 named missing"
}
check_partial

# No SIUSBXP_TRACE, and one naming a folder that does not exist: a new
# dated trace beside the program each time.
fresh default
cp "$standin" SiUSBXp.vendor.dll
printf '%s\n' "device latency-us=20000 reenumerate-ms=300 reset-ms=200 app-version=1.0" >device.txt
mkdir run
check_default() {
cd run
ran default-plain "walk without SIUSBXP_TRACE" ../StandInCheck.exe device KIT_SIM_SCENARIO=../device.txt &&
  ran default-refused "walk with a trace path that cannot be opened" ../StandInCheck.exe device \
    SIUSBXP_TRACE='no/such/folder/trace.txt' KIT_SIM_SCENARIO=../device.txt
local rc=$?
cd ..
[ $rc = 0 ] || return
traces="$(ls SiUSBXp-trace-[0-9]*-[0-9]*.txt 2>/dev/null | wc -l)"
[ "$traces" = 2 ] || fail "expected two dated traces beside the program, found $traces"
[ -z "$(ls run)" ] || fail "something was written to the working folder: $(ls run)"
grep -q '^note trace-path-refused trace.txt (error [0-9]*)$' SiUSBXp-trace-*.txt || fail "refused path not noted by its file name"
grep -q 'no/such' SiUSBXp-trace-*.txt && fail "the refused path's folders are in the trace"
}
check_default
exit $status
