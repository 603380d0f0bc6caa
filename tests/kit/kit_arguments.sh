#!/usr/bin/env bash
# kit_arguments.sh ROOT WORKDIR: ./kit, the campaign script and the demo given wrong
# arguments. Every refused argument must give one short line naming it and
# exit status 2 before anything is installed or built: the commands that
# setup and build would call are stubs here that only note they were called.
# The accepted arguments must reach that first step.
set -u
root="$1"; work="$2"
rm -rf "$work"; mkdir -p "$work/stubs"
calls="$work/calls"
for tool in dpkg-query dpkg apt-get sudo cmake ctest ninja; do
  printf '#!/bin/sh\necho %s >>"%s"\nexit 1\n' "$tool" "$calls" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
export PATH="$work/stubs:$PATH"
long="$(printf '7%.0s' $(seq 300))"

status=0
fail() { echo "FAILED: $*"; status=1; }

# What is run | how it must end | a piece of what it must print.
# Ends: "refused" (status 2, one line on stderr, nothing set up), "usage"
# (status 0, usage on stdout, nothing set up), "setup" (the arguments pass
# and the first step, setup, starts), "prints" (status 0, the text on stdout).
# @long@ stands for a 300-digit number, @recordings@ for tests/recordings;
# @nl@, @cr@, @tab@ and @esc@ for a newline, a carriage return, a tab and ESC.
while IFS='|' read -r command end expect; do
  [ -z "$command" ] && continue
  read -r -a argv <<<"$command"
  argv=("${argv[@]//@long@/$long}")
  argv=("${argv[@]//@recordings@/$root/tests/recordings}")
  argv=("${argv[@]//@nl@/$'\n'}")
  argv=("${argv[@]//@cr@/$'\r'}")
  argv=("${argv[@]//@tab@/$'\t'}")
  argv=("${argv[@]//@esc@/$'\e'}")
  rm -f "$calls"
  case "${argv[0]}" in
    kit) "$root/kit" "${argv[@]:1}" >"$work/out" 2>"$work/err" ;;
    demo.sh) "$root/tests/e2e/demo.sh" "${argv[@]:1}" >"$work/out" 2>"$work/err" ;;
    replay.sh) "$root/tests/replay/replay.sh" "${argv[@]:1}" >"$work/out" 2>"$work/err" ;;
    *) "$root/tests/chaos/chaos.sh" "${argv[@]:1}" >"$work/out" 2>"$work/err" ;;
  esac
  rc=$?
  err="$(cat "$work/err")"
  case "$end" in
    refused)
      [ $rc = 2 ] || fail "$command: status $rc, not 2"
      [ "$(wc -l <"$work/err")" = 1 ] || fail "$command: not one line on stderr: $err"
      [ ${#err} -le 160 ] || fail "$command: a reason of ${#err} characters"
      [[ "$err" == *"$expect"* ]] || fail "$command: reason lacks '$expect': $err"
      [ -f "$calls" ] && fail "$command: refused only after starting $(tr '\n' ' ' <"$calls")" ;;
    usage)
      [ $rc = 0 ] || fail "$command: status $rc, not 0"
      grep -qF -- "$expect" "$work/out" || fail "$command: no usage on stdout"
      [ -f "$calls" ] && fail "$command: started $(tr '\n' ' ' <"$calls")" ;;
    prints)
      [ $rc = 0 ] || fail "$command: status $rc, not 0: $err"
      grep -qF -- "$expect" "$work/out" || fail "$command: output lacks '$expect': $(cat "$work/out")"
      [ -f "$calls" ] && fail "$command: started $(tr '\n' ' ' <"$calls")" ;;
    setup)
      grep -q '^dpkg-query$' "$calls" 2>/dev/null || fail "$command: did not reach setup: $err"
      [[ "$err" == *"kit: "* || "$err" == *"chaos.sh: "* ]] && fail "$command: refused: $err" ;;
  esac
done <<'CASES'
kit|refused|no command given (setup, build, test, demo, chaos, dist, verify, replay, report or help)
kit foo|refused|unknown command "foo"
kit @long@|refused|"7777777777777777777777777777777777777777..."
kit help|usage|usage: ./kit
kit --help|usage|usage: ./kit
kit -h|usage|usage: ./kit
kit help me|refused|help takes no arguments, not "me"
kit setup now|refused|setup takes no arguments, not "now"
kit build native|refused|build takes no arguments, not "native"
kit demo --fast|refused|demo takes no arguments, not "--fast"
kit test --bogus|refused|unknown argument "--bogus"
kit test -R|refused|-R needs a value
kit test -j|refused|-j needs a value
kit test -j 0|refused|-j takes a number from 1 to 1024, not "0"
kit test -j 8x|refused|not "8x"
kit test --timeout 100000|refused|--timeout takes a number from 1 to 86400
kit test --repeat forever:3|refused|--repeat takes until-fail:N
kit test --repeat until-fail:0|refused|not "0"
kit test --repeat until-fail:-1|refused|not "-1"
kit chaos --seeds 99999999999999999999|refused|--seeds takes a decimal number from 1 to 100000000
kit chaos --seeds -5|refused|not "-5"
kit chaos --seeds abc|refused|not "abc"
kit chaos --seeds 0|refused|not "0"
kit chaos --seeds 0x10|refused|not "0x10"
kit chaos --seeds 000000000000000000000000100000001|refused|not "000000000000000000000000100000001"
kit test -j 1025|refused|-j takes a number from 1 to 1024, not "1025"
kit test -j 00000000000000000000000000000000000008|setup|
kit chaos --seeds @long@|refused|not "7777777777777777777777777777777777777777..."
kit chaos --seed abc|refused|--seed takes a decimal number
kit chaos --first 1e3|refused|--first takes a decimal number
kit chaos --seeds|refused|--seeds needs a value
kit chaos --program|refused|--program needs a value
kit chaos --program unknown|refused|unknown program "unknown" (brannic, zelvane or zelvane-sample)
kit chaos --verbose|refused|unknown argument "--verbose"
kit dist|refused|dist: needs --fpga-bitstream FILE or --fpga-image FILE, and --firmware FILE
kit dist --fpga-image a.bin|refused|dist: needs --fpga-bitstream FILE or --fpga-image FILE, and --firmware FILE
kit dist --firmware f.hex|refused|dist: needs --fpga-bitstream FILE or --fpga-image FILE, and --firmware FILE
kit dist --fpga-bitstream a.bin --fpga-image b.bin --firmware f.hex|refused|dist: give --fpga-bitstream FILE or --fpga-image FILE, not both
kit dist --firmware f.hex --fpga-image b.bin --fpga-bitstream a.bin|refused|dist: give --fpga-bitstream FILE or --fpga-image FILE, not both
kit dist --fpga-bitstream a.bin --firmware f.hex|setup|
kit dist --fpga-image|refused|dist: --fpga-image needs a value
kit dist --fpga-image a.bin --firmware f.hex --out|refused|dist: --out needs a value
kit dist --fpga-image a.bin --fpga-image b.bin --firmware f.hex|refused|dist: --fpga-image is given twice
kit dist --fpga-image a.bin --firmware f.hex --sign|refused|dist: unknown argument "--sign"
kit dist --fpga-image a.bin --firmware f.hex --out o --build-dir b|setup|
kit dist --fpga-image a.bin --firmware f.hex --sign-cert c.pem|refused|dist: give both --sign-cert FILE and --sign-key FILE, or neither
kit dist --sign-key k.pem --fpga-image a.bin --firmware f.hex|refused|dist: give both --sign-cert FILE and --sign-key FILE, or neither
kit dist --fpga-image a.bin --firmware f.hex --sign-key k.pem --sign-cert|refused|dist: --sign-cert needs a value
kit dist --fpga-image a.bin --firmware f.hex --sign-cert c.pem --sign-key|refused|dist: --sign-key needs a value
kit dist --fpga-image a.bin --firmware f.hex --sign-cert c.pem --sign-key k.pem --sign-cert d.pem|refused|dist: --sign-cert is given twice
kit dist --fpga-image a.bin --firmware f.hex --sign-key k.pem --sign-cert c.pem --sign-key j.pem|refused|dist: --sign-key is given twice
kit dist --fpga-image a.bin --firmware f.hex --sign-cert c.pem --sign-key k.pem|setup|
kit dist --sign-cert c.pem --sign-key k.pem --fpga-bitstream a.bit --firmware f.hex --out o|setup|
kit replay|refused|replay: needs a recording
kit replay no-such-file.txt|refused|replay: cannot read the recording "no-such-file.txt"
kit replay @recordings@/zelvane-success.txt --program other|refused|unknown program "other" (brannic, zelvane or zelvane-small)
kit replay @recordings@/zelvane-success.txt --slack-ms 1e3|refused|--slack-ms takes a number from 0 to 3600000, not "1e3"
kit replay @recordings@/zelvane-success.txt --slack-ms|refused|--slack-ms needs a value
kit replay @recordings@/zelvane-success.txt @recordings@/brannic-fatal.txt|refused|one recording at a time
kit replay @recordings@/brannic-fatal.txt --image no-such-image.bin|refused|name it with --image FILE (no "no-such-image.bin" here)
kit replay @recordings@/brannic-fatal.txt|refused|name it with --image FILE
kit replay @recordings@/SmallFirmware.hex|refused|SmallFirmware.hex": line 1: not a SiUSBXp trace
kit replay @recordings@/zelvane-older-no.txt --program brannic|refused|the recording is of Zelvane.exe, not Brannic: give --program zelvane
kit replay @recordings@/zelvane-older-no.txt --firmware @recordings@/README.md|refused|README.md" is not Intel HEX: line 1: not an Intel HEX record
kit replay @recordings@/zelvane-older-no.txt --firmware no-such.hex|refused|cannot read the firmware "no-such.hex"
kit replay @recordings@/brannic-fatal.txt --firmware @recordings@/SmallFirmware.hex|refused|--firmware is Zelvane's: it does not go with --program brannic
kit replay @recordings@/zelvane-older-no.txt --firmware @recordings@/SmallFirmware.hex --firmware x.hex|refused|replay: --firmware is given twice
kit replay @recordings@/zelvane-older-no.txt --answers maybe|refused|--answers takes yes and no in the order the questions came (e.g. no,yes), not "maybe"
kit replay @recordings@/zelvane-older-no.txt --answers no,|refused|--answers takes yes and no in the order the questions came (e.g. no,yes), not "no,"
kit replay @recordings@/zelvane-older-no.txt --answers no --answers yes|refused|--answers is given twice
kit replay @recordings@/zelvane-older-no.txt --answers|refused|--answers needs a value
kit verify|refused|verify: needs a bundle
kit verify a.zip b.zip|refused|verify: one bundle at a time, not also "b.zip"
kit verify a.zip --ca|refused|verify: --ca needs a value
kit verify a.zip --ca x.pem --ca y.pem|refused|verify: --ca is given twice
kit verify a.zip --key k.pem|refused|verify: unknown argument "--key"
kit report|refused|report: needs a recording
kit report @recordings@/zelvane-success.txt @recordings@/brannic-fatal.txt|refused|report: one recording at a time
kit report @recordings@/zelvane-success.txt --out|refused|report: --out needs a value
kit report @recordings@/zelvane-success.txt --out a.html --out b.html|refused|report: --out is given twice
kit report @recordings@/zelvane-success.txt --pages|refused|report: unknown argument "--pages"
kit report @recordings@/zelvane-success.txt --out @recordings@/zelvane-success.txt|refused|report: --out
kit report /nonexistent.txt|refused|kit: report: cannot read the recording "/nonexistent.txt"
kit report @recordings@|refused|report: cannot read the recording "
kit replay @recordings@/zelvane-success.txt --program zelvane-small --slack-ms 50|setup|
kit replay @recordings@/zelvane-older-no.txt --program zelvane-small --answers no,yes|setup|
kit replay @recordings@/zelvane-older-no.txt --firmware @recordings@/SmallFirmware.hex --answers no,yes|setup|
kit setup|setup|
kit build|setup|
kit test|setup|
kit test -R chaos -j 4 --timeout 600 --repeat until-fail:3 -V --output-on-failure|setup|
kit demo|setup|
kit chaos --seeds 25 --first 0 --program zelvane-sample --quiet|setup|
kit chaos --seed 999999999999999999|setup|
demo.sh --fast|refused|demo.sh: takes no arguments, not "--fast"
chaos.sh --help|usage|--dry-run
chaos.sh --seeds 25 --program zelvane-sample --dry-run|prints|chaos_zelvane_sample --seeds 2
chaos.sh --seeds 5 --program zelvane-sample --dry-run|prints|chaos_zelvane_sample --seeds 1
chaos.sh --seeds 7 --seed 3 --dry-run|prints|chaos_brannic --seeds 7 --seed 3
chaos.sh --seeds 7 --dry-run|prints|chaos_zelvane --seeds 7
chaos.sh --seeds 010 --first 0009 --dry-run|prints|chaos_brannic --seeds 10 --first 9
chaos.sh --seeds 00000000000000000000000000000000000000000000000000000000000000000000000000005 --dry-run|prints|chaos_brannic --seeds 5
chaos.sh --seeds 1 --dry-run --bogus|refused|unknown argument "--bogus"
kit test -R no@nl@such|refused|kit: an argument holds a line break: "no\nsuch"
kit dist --fpga-image a@nl@b.bin --firmware f.hex|refused|kit: an argument holds a line break: "a\nb.bin"
kit replay @recordings@/zelvane-success.txt --image x@cr@|refused|kit: an argument holds a line break: "x\r"
kit bo@nl@gus|refused|kit: an argument holds a line break: "bo\ngus"
kit bo@tab@gus@esc@|refused|unknown command "bo\tgus\x1B"
kit test --bogus@esc@[2J|refused|unknown argument "--bogus\x1B[2J"
chaos.sh --program brannic@nl@zelvane --dry-run|refused|chaos.sh: an argument holds a line break: "brannic\nzelvane"
chaos.sh --seeds 5@esc@ --dry-run|refused|not "5\x1B"
replay.sh @recordings@/zelvane-success.txt --slack-ms 1@nl@2 --dry-run|refused|replay: an argument holds a line break: "1\n2"
replay.sh @recordings@/zelvane-success.txt --program zel@tab@vane --dry-run|refused|unknown program "zel\tvane"
kit test -R a -R b|refused|test: -R is given twice
kit test -L x -E y -L z|refused|test: -L is given twice
kit test -j 2 -j 3|refused|test: -j is given twice
kit test -V --output-on-failure -V|refused|test: -V is given twice
kit test -N -N|refused|test: -N is given twice
kit replay @recordings@/zelvane-success.txt --program zelvane --program brannic|refused|replay: --program is given twice
kit replay @recordings@/zelvane-success.txt --slack-ms 5 --slack-ms 6|refused|replay: --slack-ms is given twice
kit replay @recordings@/zelvane-success.txt --build-dir a --build-dir b|refused|replay: --build-dir is given twice
kit chaos --seeds 5 --seeds 6|refused|chaos.sh: --seeds is given twice
kit chaos --seed 5 --quiet --seed 5|refused|chaos.sh: --seed is given twice
kit chaos --quiet --quiet|refused|chaos.sh: --quiet is given twice
kit chaos --program brannic --program brannic|refused|chaos.sh: --program "brannic" is given twice
chaos.sh --program zelvane --program brannic --dry-run|prints|chaos_brannic --seeds 2000
kit replay @recordings@/zelvane-success.txt --program zelvane-small --slack-ms 00000001|setup|
replay.sh @recordings@/zelvane-success.txt --program zelvane-small --slack-ms 00000001 --dry-run|prints|--slack-ms 1
replay.sh @recordings@/zelvane-success.txt --program zelvane-small --slack-ms 0000000000000000000003600000 --dry-run|prints|--slack-ms 3600000
replay.sh @recordings@/zelvane-success.txt --program zelvane-small --slack-ms 0000 --dry-run|prints|--slack-ms 0
replay.sh @recordings@/zelvane-success.txt --slack-ms 0003600001 --dry-run|refused|not "0003600001"
replay.sh @recordings@/zelvane-success.txt --slack-ms 0x10 --dry-run|refused|not "0x10"
kit replay @recordings@/zelvane-success.txt --program zelvane-small --image /nonexistent|refused|replay: cannot read the image "/nonexistent"
kit replay @recordings@/zelvane-success.txt --program zelvane-small --image @recordings@|refused|replay: cannot read the image
CASES
exit $status
