#!/usr/bin/env bash
# kit_runs.sh ROOT WORKDIR: ./kit past its argument checks, in a copy of its
# tree whose build trees, ctest, runners and dist step are stand-ins that note
# what they were given: a test run that runs no test fails, and the paths a
# command is given are read from the folder it was typed in.
set -u
root="$1"; work="$2"
rm -rf "$work"; mkdir -p "$work/stubs" "$work/caller/sub" "$work/img"
tree="$work/tree"
notes="$work/notes"
status=0
fail() { echo "FAILED: $*"; status=1; }

# The tree: ./kit and replay.sh as they are, every preset's build tree, the
# replay runners and the dist step noting their arguments and folder.
mkdir -p "$tree/tests/replay" "$tree/tests/chaos" "$tree/tools/dist" "$tree/tools/common" "$tree/build/native/tests/replay"
cp "$root/kit" "$tree/kit"
cp "$root/tools/common/arguments.sh" "$root/tools/common/quoting.py" "$tree/tools/common/"
cp "$root/tests/replay/replay.sh" "$root/tests/replay/trace_inputs.py" "$tree/tests/replay/"
mkdir -p "$tree/tests/recordings"
cp "$root/tests/recordings/SmallFirmware.hex" "$tree/tests/recordings/"
cp "$root/tests/chaos/chaos.sh" "$tree/tests/chaos/chaos.sh"
for preset in native native-asan native-tsan fuzz win32; do
  mkdir -p "$tree/build/$preset"
  : >"$tree/build/$preset/CMakeCache.txt"
done
# runner X NAME: a runner that notes NAME, its arguments, its folder and the
# image it finds there.
runner() {
  printf '#!/bin/sh\n{ echo "run %s $*"; echo "folder $PWD"\n' "$2"
  printf '  [ -f ZQ_201201222012.bin ] && echo "image $(cat ZQ_201201222012.bin)"; } >>"%s"\nexit 0\n' "$notes"
}
for program in brannic zelvane zelvane_small; do
  runner x "$program" >"$tree/build/native/tests/replay/replay_$program"
  chmod +x "$tree/build/native/tests/replay/replay_$program"
done
mkdir -p "$work/caller/mybuild/tests/replay"
runner x "zelvane from mybuild" >"$work/caller/mybuild/tests/replay/replay_zelvane"
chmod +x "$work/caller/mybuild/tests/replay/replay_zelvane"
printf 'import os, sys\nwith open("%s", "a") as f:\n    f.write("dist %%s\\n" %% " ".join(sys.argv[1:]))\n' \
  "$notes" >"$tree/tools/dist/dist.py"

# Setup finds every package, the build succeeds; ctest prints what the
# preset's table entry says: FAKE_TESTS="native:3 fuzz:2" is three tests in
# build/native and two in build/fuzz, none elsewhere; FAKE_FAILS names a
# preset whose tests fail.
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/stubs/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$work/stubs/cmake"
cat >"$work/stubs/ctest" <<CTEST
#!/usr/bin/env bash
preset="\$(basename "\$PWD")"
echo "ctest \$preset \$*" >>"$notes"
n=0
for entry in \${FAKE_TESTS:-}; do [ "\${entry%%:*}" = "\$preset" ] && n="\${entry#*:}"; done
echo "Test project \$PWD"
if [ "\$n" = 0 ]; then
  [[ " \$* " == *" -N "* ]] && { echo; echo "Total Tests: 0"; exit 0; }
  echo "No tests were found!!!" >&2
  exit 0
fi
if [[ " \$* " == *" -N "* ]]; then echo; echo "Total Tests: \$n"; exit 0; fi
if [ "\$preset" = "\${FAKE_FAILS:-}" ]; then
  echo "0% tests passed, \$n tests failed out of \$n"
  exit 8
fi
echo "100% tests passed, 0 tests failed out of \$n"
CTEST
chmod +x "$work/stubs/"*
export PATH="$work/stubs:$PATH"

# A test run: FAKE_TESTS | FAKE_FAILS | arguments | status | last line of
# stderr (- for none from the kit).
while IFS='|' read -r tests fails arguments want last; do
  [ -z "$arguments" ] && continue
  read -r -a argv <<<"$arguments"
  rm -f "$notes"
  FAKE_TESTS="$tests" FAKE_FAILS="$fails" "$tree/kit" test "${argv[@]}" >"$work/out" 2>"$work/err"
  rc=$?
  lastline="$(tail -n 1 "$work/err")"
  [ "$rc" = "$want" ] || fail "test $arguments ($tests): status $rc, not $want: $lastline"
  if [ "$last" = - ]; then
    grep -q '^kit: ' "$work/err" && fail "test $arguments ($tests): $lastline"
  else
    [ "$lastline" = "$last" ] || fail "test $arguments ($tests): last line '$lastline', not '$last'"
    [ "$(grep -c '^kit: ' "$work/err")" = 1 ] || fail "test $arguments ($tests): not one line from the kit"
  fi
  # Every preset and the two pinned passes were asked, with the arguments.
  [ "$(grep -c "^ctest .* ${argv[*]}\$" "$notes" 2>/dev/null)" = 7 ] ||
    fail "test $arguments ($tests): ctest not run seven times with the arguments"
done <<'CASES'
||-R no_such_test|1|kit: test: no test ran in any preset (selection: -R no_such_test)
||-L -N|1|kit: test: no test ran in any preset (selection: -L -N)
||-N -R nothing|1|kit: test: no test ran in any preset (selection: -N -R nothing)
fuzz:2||-R only_in_fuzz|0|-
native-tsan:1||-L threads -R one|0|-
native:300 win32:20||-N|0|-
native:300||-R found -V|0|-
native:3 win32:4|win32|-R some|1|-
native:3|native|-R some|1|-
CASES

# Paths, typed in $work/caller: the stand-ins must see them from there.
printf 'stored image\n' >"$work/caller/ZQ_201201222012.bin"
printf 'other image\n' >"$work/caller/sub/other.bin"
# The recordings as a recorder without the notes of what the program ran
# with wrote them: the images here are not the recorded one, and the plain
# zelvane runner does not carry the recorded firmware.
run_notes='^note (program-sha256|image|firmware|ended) '
grep -Ev "$run_notes" "$root/tests/recordings/zelvane-success.txt" >"$work/caller/zelvane.txt"
grep -Ev "$run_notes" "$root/tests/recordings/brannic-success.txt" >"$work/caller/sub/brannic.txt"
# A case: arguments | a line the stand-ins must have noted (@caller@ and
# @work@ stand for those folders).
while IFS='|' read -r arguments expect; do
  [ -z "$arguments" ] && continue
  read -r -a argv <<<"$arguments"
  expect="${expect//@caller@/$work/caller}"
  expect="${expect//@work@/$work}"
  rm -f "$notes"
  (cd "$work/caller" && "$tree/kit" "${argv[@]}") >"$work/out" 2>"$work/err"
  rc=$?
  [ $rc = 0 ] || fail "$arguments: status $rc: $(head -c 300 "$work/err")"
  grep -qxF -- "$expect" "$notes" 2>/dev/null ||
    fail "$arguments: no '$expect' among: $({ tr '\n' '|' <"$notes"; } 2>/dev/null)"
done <<'CASES'
replay zelvane.txt|run zelvane @caller@/zelvane.txt --slack-ms 20
replay ./zelvane.txt --program zelvane-small|run zelvane_small @caller@/zelvane.txt --slack-ms 20
replay sub/brannic.txt|run brannic @caller@/sub/brannic.txt --slack-ms 20
replay sub/brannic.txt|image stored image
replay sub/brannic.txt --image sub/other.bin|image other image
replay sub/../sub/brannic.txt --image sub/../ZQ_201201222012.bin|image stored image
replay zelvane.txt --build-dir mybuild|run zelvane from mybuild @caller@/zelvane.txt --slack-ms 20
dist --fpga-image sub/other.bin --firmware ../img/f.hex --out out --build-dir /abs/b|dist --fpga-image @caller@/sub/other.bin --firmware @caller@/../img/f.hex --out @caller@/out --build-dir /abs/b
dist --firmware f.hex --fpga-image /x/i.bin|dist --firmware @caller@/f.hex --fpga-image /x/i.bin
dist --fpga-image i.bin --firmware f.hex --sign-cert ../keys/c.pem --sign-key /abs/k.pem|dist --fpga-image @caller@/i.bin --firmware @caller@/f.hex --sign-cert @caller@/../keys/c.pem --sign-key /abs/k.pem
CASES
exit $status
