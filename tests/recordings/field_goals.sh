#!/usr/bin/env bash
# field_goals.sh WIN32_BUILD NATIVE_BUILD OUT [--no-e2e]: prints, each beside
# its goal, the figures of replaying what a technician's PC records:
#   - every session of the kit's e2e and station rehearsals, recorded through
#     the recording SiUSBXp.dll (E2E_RECORD_ALL=1) while a parallel build
#     loads the machine, replayed with its image, firmware and answers
#     (--no-e2e replays the sessions a former run left in WIN32_BUILD/e2e);
#   - the recordings of tests/recordings/ with every gap after a pause 60 ms
#     longer (clean) and with the first pause 30 % longer (named);
#   - a whole 1 MiB Brannic update's trace (recorded by record.sh into OUT
#     when not there yet): its replay and `./kit report` of it, timed.
# Exit status 0 when every figure meets its goal.
set -u
[ $# -ge 3 ] || { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
win32="$(cd "$1" && pwd)"; native="$(cd "$2" && pwd)"; out="$3"; shift 3
e2e=1
[ "${1:-}" != --no-e2e ] || e2e=0
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
mkdir -p "$out" && out="$(cd "$out" && pwd)"
. "$here/load.sh"
trap load_stop EXIT
status=0

if [ $e2e = 1 ]; then
  load_start "$out/load-build" || exit 1
  echo "recording the e2e and station sessions under load (log: $out/e2e.log)"
  (cd "$win32" && E2E_RECORD_ALL=1 ctest -L e2e --timeout 1500 >"$out/e2e.log" 2>&1)
  grep -E 'tests passed|tests failed' "$out/e2e.log"
  load_stop
fi
python3 "$here/field_goals.py" sessions "$win32/e2e" "$native" "$win32" || status=1
python3 "$here/field_goals.py" retimed "$root/tests/recordings" "$native" || status=1
trace="$out/brannic-1m-1ms.txt"
if [ ! -f "$trace" ]; then
  "$here/record.sh" "$win32" "$out/record" brannic-1m-1ms >"$out/record.log" 2>&1 &&
    cp "$out/record/brannic-1m-1ms.txt" "$trace" || { echo "FAILED: cannot record the 1 MiB update"; exit 1; }
fi
python3 "$here/field_goals.py" timed "$trace" "$win32/ZQ_201201222012.bin" "$native" || status=1
exit $status
