#!/usr/bin/env bash
# check_recorder.sh WINE CHECK_EXE RECORDER STANDIN PARTIAL WORKDIR: runs
# StandInCheck under Wine through the recording SiUSBXp.dll, chained in
# front of the stand-in renamed SiUSBXp.vendor.dll, and without a usable
# maker's library; checks the trace each run leaves.
set -u
wine="$1"; check="$2"; recorder="$3"; standin="$4"; partial="$5"; work="$6"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
status=0
fail() { echo "FAILED: $*"; status=1; }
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
KIT_SIM_SCENARIO=device.txt SIUSBXP_TRACE=trace.txt "$wine" StandInCheck.exe device || fail "device walk through the recorder"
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

# No maker's library beside the recorder, though one is in the working
# folder: every call fails as with no device attached, and the trace says why.
fresh nolibrary
mkdir -p elsewhere && cp "$standin" elsewhere/SiUSBXp.vendor.dll
(cd elsewhere && SIUSBXP_TRACE=../trace.txt "$wine" ../StandInCheck.exe broken) || fail "calls did not all fail without the library"
grep -q '^missing library SiUSBXp.vendor.dll (error [0-9]*): every call fails' trace.txt || fail "trace does not say the library is missing, by its file name"
grep -q 'CountDevices -> 2 count=0$' trace.txt || fail "CountDevices did not fail with status 2"
[ "$(grep -c '^call ' trace.txt)" = 8 ] || fail "expected all eight calls recorded"

# A maker's library without seven of the ordinals: every call fails, even the one it has.
fresh partial
cp "$partial" SiUSBXp.vendor.dll
SIUSBXP_TRACE=trace.txt "$wine" StandInCheck.exe broken || fail "calls did not all fail with ordinals missing"
grep -qx 'missing ordinal 2 (QueryDeviceString) in SiUSBXp.vendor.dll' trace.txt || fail "trace does not name ordinal 2"
grep -q '^missing ordinal 12 (QueryReceiveQueue) in ' trace.txt || fail "trace does not name ordinal 12"
grep -q '^missing ordinal 1 ' trace.txt && fail "ordinal 1 named missing"

# No SIUSBXP_TRACE, and one naming a folder that does not exist: a new
# dated trace beside the program each time.
fresh default
cp "$standin" SiUSBXp.vendor.dll
printf '%s\n' "device latency-us=20000 reenumerate-ms=300 reset-ms=200 app-version=1.0" >device.txt
mkdir run && (cd run && KIT_SIM_SCENARIO=../device.txt "$wine" ../StandInCheck.exe device >/dev/null) || fail "walk without SIUSBXP_TRACE"
(cd run && SIUSBXP_TRACE='no/such/folder/trace.txt' KIT_SIM_SCENARIO=../device.txt "$wine" ../StandInCheck.exe device >/dev/null) ||
  fail "walk with a trace path that cannot be opened"
traces="$(ls SiUSBXp-trace-[0-9]*-[0-9]*.txt 2>/dev/null | wc -l)"
[ "$traces" = 2 ] || fail "expected two dated traces beside the program, found $traces"
[ -z "$(ls run)" ] || fail "something was written to the working folder: $(ls run)"
grep -q '^note trace-path-refused trace.txt (error [0-9]*)$' SiUSBXp-trace-*.txt || fail "refused path not noted by its file name"
grep -q 'no/such' SiUSBXp-trace-*.txt && fail "the refused path's folders are in the trace"
exit $status
