#!/usr/bin/env bash
# check_standin.sh WINE CHECK_EXE DLL WORKDIR: runs StandInCheck against the
# stand-in DLL under Wine, with a good scenario and with broken ones, and
# checks the files the DLL leaves: device log, record, FPGA and microcontroller flash,
# and for a broken scenario the one line that says why, with every call failing
# and the scenario file untouched.
# A Wine that fails to start the check (its wineserver lost at start-up) is
# told from the check's own result: it is tried once more, and reported as a
# Wine failure, never as the stand-in accepting or refusing anything; a check
# that crashes is the stand-in's failure and is not tried again.
set -u
wine="$1"; check="$2"; dll="$3"; work="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/../tests/support/wine_check.sh"
rm -rf "$work/run"; mkdir -p "$work/run"
cp "$check" "$dll" "$work/run/"
cd "$work/run"
wine_session "$work"
status=0
fail() { echo "FAILED: $*"; status=1; }

# run_check NAME MODE SCENARIO: StandInCheck MODE under Wine with the
# scenario, its output in NAME.out and NAME.err; ends as run_wine_check.
run_check() {
  run_wine_check "$1" "$1" "the stand-in" env KIT_SIM_SCENARIO="$3" "$wine" StandInCheck.exe "$2"
}

# StandInCheck checks the device's times from below: 20 ms latency, 300 ms
# off the bus when the application starts the bootloader.
cat >device.txt <<'SCENARIO'
log device.log
record record.txt
flash-out flash.bin
mcu-flash-out mcu.bin
device latency-us=20000 flash-size=64K reenumerate-ms=300 reset-ms=200 app-version=1.0
SCENARIO
run_check device device device.txt
case $? in
  0) ;;
  3) ;;
  *) cat device.out; fail "device walk" ;;
esac
if [ -f device.log ]; then
  grep -q 'dev0 comes on the bus at index 0 as "ZQBLD~"' device.log || fail "log lacks the bootloader's arrival"
  grep -q 'reset' device.log || fail "log lacks the reset"
  [ "$(stat -c %s flash.bin 2>/dev/null)" = 65536 ] || fail "flash.bin is not the 64 KiB flash"
  [ "$(stat -c %s mcu.bin 2>/dev/null)" = 64512 ] || fail "mcu.bin is not the 126 pages"
  # The record says the same as the log, in its own lines.
  [ "$(head -1 record.txt 2>/dev/null)" = "sim-record 1" ] || fail "record.txt does not start with its header"
  grep -q ' on-bus dev=0 index=0 mode=bootloader serial=5A51424C447E$' record.txt ||
    fail "record lacks the bootloader's arrival"
  grep -q ' packet dev=0 handle=[0-9]* kind=reset fate=carried-out ' record.txt || fail "record lacks the reset"
  [ "$(grep -c ' packet ' record.txt)" = "$(grep -c ' ms  write h=' device.log)" ] ||
    fail "record and log hold other numbers of packets"
elif grep -q '^StandInCheck ends: ' device.out; then
  fail "no device.log"
fi

# refused_file NAME WHERE REASON: the stand-in must refuse the scenario
# NAME.txt with REASON in the file WHERE and on stderr; every call must fail
# and the scenario stay as it was.
refused_file() {
  local name="$1" where="$2" reason="$3"
  cp "$name.txt" "$name.copy"
  run_check "$name" broken "$name.txt"
  case $? in
    0) grep -qF -- "$reason; every call fails" "$where" || fail "$name: no '$reason' in $where"
       grep -qF -- "$reason" "$name.err" || fail "$name: no reason on stderr" ;;
    1) fail "$name: accepted (a call succeeded): $(grep -a '^FAILED' "$name.out" | tr -d '\r' | tr '\n' ' ')" ;;
    2) fail "$name: $(grep -a '^StandInCheck ends: ' "$name.out" | tr -d '\r')" ;;
  esac
  cmp -s "$name.txt" "$name.copy" || fail "$name: the scenario file was changed"
}
# refused NAME WHERE REASON LINE...: the same for a scenario of these lines.
refused() {
  local name="$1" where="$2" reason="$3"; shift 3
  printf '%s\n' "$@" >"$name.txt"
  refused_file "$name" "$where" "$reason"
}
refused broken broken.txt.log 'line 2: unknown directive "bogus"' 'device' 'bogus 1'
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
refused record-missing own.log 'line 2: record nowhere/record.txt: its folder does not exist' \
  'log own.log' 'record nowhere/record.txt' 'device'
refused record-is-log own.log 'line 3: record own.log names the file log writes (line 1)' \
  'log own.log' 'device' 'record own.log'
# A scenario that does not parse: its refusal goes to the log a later line names.
refused log-after-break own.log 'line 1: unknown directive "bogus"' 'bogus 1' 'log own.log' 'device'
refused crowd own.log 'line 18: a scenario holds at most 16 devices' \
  'log own.log' $(for _ in $(seq 1000); do echo device; done)
flashes=(); for _ in $(seq 5); do flashes+=('device flash-size=16M'); done
refused big-flashes own.log \
  "line 6: the devices' flashes would hold 83886080 bytes together, more than 67108864 (64M)" \
  'log own.log' "${flashes[@]}"
big="$(printf '# %01048576d\n' 0)"
refused too-big too-big.txt.log 'holds more than 1048576 bytes' "$big" 'device'
# A NUL byte inside a value: the serial would read as "ZQ01".
printf 'log own.log\ndevice serial=ZQ01\000X\n' >nul-serial.txt
refused_file nul-serial own.log 'line 2: a NUL byte inside "serial=ZQ01\0X"'
exit $status
