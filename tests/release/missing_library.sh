#!/usr/bin/env bash
# What the operator's guide says of SiUSBXp.dll, under Wine: a program whose
# folder has no SiUSBXp.dll, or a 64-bit one, does not start at all. The
# loader refuses it before the program's own code runs, and its message names
# the library; the program never gets to a text of its own.
#
# usage: missing_library.sh BRANNIC.exe ZELVANE.exe WORK
# The 64-bit library is made with clang and lld-link when they are here;
# without them that half says so and is not run.
set -u
brannic="$1" zelvane="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG="-all,err+module"
unset DISPLAY
wineboot -i >/dev/null 2>&1 </dev/null || { echo "FAIL: wineboot"; exit 1; }

status=0
# run CASE PROGRAM EXPECTED-LOADER-LINE
run() {
  local case="$1" exe="$2" expected="$3" folder="$work/$1"
  local name
  name="$(basename "$exe")"
  # A program that did start would wait in its message loop; the bound
  # only keeps a broken run from hanging the suite.
  (cd "$folder" && timeout 120 wine "$name" >"$name.out" 2>"$name.err" </dev/null)
  local rc=$?
  if [ $rc -eq 0 ] || [ $rc -eq 124 ]; then
    echo "FAIL $case $name: exit $rc, the program started"
    status=1
  elif ! grep -q "$expected" "$folder/$name.err" || ! grep -q 'Importing dlls for .* failed' "$folder/$name.err"; then
    echo "FAIL $case $name: the loader did not refuse it naming SiUSBXp.dll:"
    sed 's/^/    /' "$folder/$name.err"
    status=1
  else
    echo "ok   $case $name: not started (exit $rc): $(grep -o "$expected.*" "$folder/$name.err" | head -1)"
  fi
}

mkdir -p "$work/missing"
cp "$brannic" "$zelvane" "$work/missing/"
for exe in "$brannic" "$zelvane"; do
  run missing "$exe" 'Library SiUSBXp.dll (which is needed by .*) not found'
done

if command -v clang >/dev/null && command -v lld-link >/dev/null; then
  mkdir -p "$work/64-bit"
  cp "$brannic" "$zelvane" "$work/64-bit/"
  printf 'int __stdcall Entry(void* a, unsigned long b, void* c) { return 1; }\nint CountDevices(unsigned long* n) { *n = 0; return 0; }\n' >"$work/dll64.c"
  if clang --target=x86_64-pc-windows-msvc -c "$work/dll64.c" -o "$work/dll64.obj" &&
     lld-link /nologo /dll /entry:Entry /nodefaultlib /machine:x64 /export:CountDevices,@1 \
       /out:"$work/64-bit/SiUSBXp.dll" "$work/dll64.obj" >/dev/null; then
    for exe in "$brannic" "$zelvane"; do
      run 64-bit "$exe" 'Loading library SiUSBXp.dll (which is needed by .*) failed'
    done
  else
    echo "FAIL: could not make the 64-bit SiUSBXp.dll"
    status=1
  fi
else
  echo "note: no clang and lld-link here: the 64-bit SiUSBXp.dll was not tried"
fi
wineserver -k >/dev/null 2>&1
exit $status
