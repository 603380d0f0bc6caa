#!/usr/bin/env bash
# station.sh CASE: the bundles' station.bat under Wine, in a folder with the
# files of a bundle and the SiUSBXp.dll stand-in, driven by
# station_rehearsal.py as a technician at a station would drive it.
#   brannic, zelvane  ten units (STATION_UNITS), each with one fault drawn
#                     from the seed STATION_SEED (default 21)
#   answers           the script's command line and answers (Zelvane's bundle)
# Run by CTest from the win32 build tree with the environment of e2e.sh and
# BUNDLES (tests/release/bundles_for_e2e.sh).
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/lib.sh"

main() {
  local name="${1:-}" program
  case "$name" in
    brannic) program=Brannic ;;
    zelvane | answers) program=Zelvane ;;
    *) echo "usage: station.sh brannic|zelvane|answers"; exit 2 ;;
  esac
  [ -f "$BUNDLES/$program/station.bat" ] || { echo "FAIL: no station.bat in $BUNDLES/$program"; exit 1; }
  new_workdir "$E2E_ROOT/station/$name"
  local file
  for file in "$BUNDLES/$program/"*; do
    [ -d "$file" ] || cp "$file" "$work/"
  done
  trap end_session EXIT
  start_session || { echo "FAIL: no session"; exit 1; }
  # The session's wineserver and Wine's own background processes, started
  # here with no pipe of ours: the station's output pipe then ends with it.
  wineserver -p >/dev/null 2>&1 </dev/null
  wine cmd /c exit >/dev/null 2>&1 </dev/null
  if [ "$name" = answers ]; then
    python3 "$here/station_rehearsal.py" answers "$work" "$BUNDLES"
  else
    python3 "$here/station_rehearsal.py" units "$name" "$work" "$BUNDLES"
  fi
  local status=$?
  end_session
  trap - EXIT
  [ $status -eq 0 ] && echo "PASS station $name" || echo "FAIL station $name (see $work)"
  exit $status
}

main "$@"
