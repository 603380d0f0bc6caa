#!/usr/bin/env bash
# check_standin.sh WINE CHECK_EXE DLL WORKDIR: runs StandInCheck against the
# stand-in DLL under Wine, with a good scenario and with broken ones, and
# checks the files the DLL leaves: device log, FPGA and microcontroller flash,
# and for a broken scenario the one line that says why, with every call failing
# and the scenario file untouched.
set -u
wine="$1"; check="$2"; dll="$3"; work="$4"
rm -rf "$work/run"; mkdir -p "$work/run"
cp "$check" "$dll" "$work/run/"
cd "$work/run"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
status=0
fail() { echo "FAILED: $*"; status=1; }

# StandInCheck checks the device's times from below: 20 ms latency, 300 ms
# off the bus when the application starts the bootloader.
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
# A scenario the stand-in refuses: NAME, where the reason must go, the reason,
# then the scenario's lines. Every call must fail and the scenario stay as it was.
refused() {
  local name="$1" where="$2" reason="$3"; shift 3
  printf '%s\n' "$@" >"$name.txt"
  cp "$name.txt" "$name.copy"
  KIT_SIM_SCENARIO="$name.txt" "$wine" StandInCheck.exe broken >/dev/null 2>stderr.txt || fail "$name: accepted"
  grep -qF -- "$reason; every call fails" "$where" || fail "$name: no '$reason' in $where"
  grep -qF -- "$reason" stderr.txt || fail "$name: no reason on stderr"
  cmp -s "$name.txt" "$name.copy" || fail "$name: the scenario file was changed"
}
refused log-missing log-missing.txt.log 'line 1: log nowhere/device.log: its folder does not exist' \
  'log nowhere/device.log' 'device'
refused log-missing-host log-missing-host.txt.log \
  'line 2: log /nonexistent-folder-of-the-kit/device.log: its folder does not exist' \
  'device' 'log /nonexistent-folder-of-the-kit/device.log'
refused flash-missing own.log 'line 2: flash-out nowhere/flash.bin: its folder does not exist' \
  'log own.log' 'flash-out nowhere/flash.bin' 'device'
refused mcu-missing own.log 'line 3: mcu-flash-out nowhere/mcu.bin: its folder does not exist' \
  'device' 'log own.log' 'mcu-flash-out nowhere/mcu.bin'
refused log-self log-self.txt.log 'line 1: log log-self.txt names the scenario file itself' \
  'log log-self.txt' 'device'
refused flash-self own.log 'line 2: flash-out flash-self.txt names the scenario file itself' \
  'log own.log' 'flash-out flash-self.txt' 'device'
refused host-self own.log "line 2: mcu-flash-out $PWD/host-self.txt names the scenario file itself" \
  'log own.log' "mcu-flash-out $PWD/host-self.txt" 'device'
refused two-outputs own.log 'line 3: mcu-flash-out own.bin names the file flash-out writes (line 2)' \
  'log own.log' 'flash-out own.bin' 'mcu-flash-out own.bin' 'device'
refused flash-is-log own.log 'line 2: flash-out own.log names the file log writes (line 1)' \
  'log own.log' 'flash-out own.log' 'device'
refused crowd own.log 'line 18: a scenario holds at most 16 devices' \
  'log own.log' $(for _ in $(seq 1000); do echo device; done)
flashes=(); for _ in $(seq 5); do flashes+=('device flash-size=16M'); done
refused big-flashes own.log \
  "line 6: the devices' flashes would hold 83886080 bytes together, more than 67108864 (64M)" \
  'log own.log' "${flashes[@]}"
big="$(printf '# %01048576d\n' 0)"
refused too-big too-big.txt.log 'holds more than 1048576 bytes' "$big" 'device'
exit $status
