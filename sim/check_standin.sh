#!/usr/bin/env bash
# check_standin.sh WINE CHECK_EXE DLL WORKDIR: runs StandInCheck against the
# stand-in DLL under Wine, with a good scenario and with a broken one, and
# checks the files the DLL leaves: device log, FPGA and microcontroller flash.
set -u
wine="$1"; check="$2"; dll="$3"; work="$4"
rm -rf "$work/run"; mkdir -p "$work/run"
cp "$check" "$dll" "$work/run/"
cd "$work/run"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
status=0
fail() { echo "FAILED: $*"; status=1; }

cat >device.txt <<'SCENARIO'
log device.log
flash-out flash.bin
mcu-flash-out mcu.bin
device latency-us=20000 flash-size=64K reenumerate-ms=300 reset-ms=200 app-version=1.0
SCENARIO
KIT_SIM_SCENARIO=device.txt "$wine" StandInCheck.exe device || fail "device walk"
grep -q 'dev0 comes on the bus at index 0 as "ZQBLD~"' device.log || fail "log lacks the bootloader's arrival"
grep -q 'reset' device.log || fail "log lacks the reset"
[ "$(stat -c %s flash.bin 2>/dev/null)" = 65536 ] || fail "flash.bin is not the 64 KiB flash"
[ "$(stat -c %s mcu.bin 2>/dev/null)" = 64512 ] || fail "mcu.bin is not the 126 pages"

printf 'device\nbogus 1\n' >broken.txt
KIT_SIM_SCENARIO=broken.txt "$wine" StandInCheck.exe broken 2>stderr.txt || fail "broken scenario accepted"
grep -q 'line 2: unknown directive "bogus"; every call fails' broken.txt.log || fail "no reason in broken.txt.log"
grep -q 'line 2: unknown directive' stderr.txt || fail "no reason on stderr"
exit $status
