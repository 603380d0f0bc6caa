#!/usr/bin/env bash
# The fault campaign over both programs, from the native build tree.
# usage: tests/chaos/chaos.sh [--seeds N] [--first S] [--seed S] [--program brannic|zelvane|zelvane-sample]
# Without --program, runs Brannic's and Zelvane's runners (small firmware),
# then Zelvane's over the firmware it ships with (a tenth of the seeds).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${KIT_CHAOS_BIN:-$root/build/native/tests/chaos}"

seeds=2000
args=()
programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seeds) seeds="$2"; shift 2 ;;
    --first|--seed) args+=("$1" "$2"); shift 2 ;;
    --program) programs+=("$2"); shift 2 ;;
    --quiet) args+=("$1"); shift ;;
    -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
    *) echo "chaos.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ ${#programs[@]} -eq 0 ] && programs=(brannic zelvane zelvane-sample)

failed=0
for program in "${programs[@]}"; do
  runner="$bin/chaos_${program//-/_}"
  if [ ! -x "$runner" ]; then
    echo "chaos.sh: $runner is not built (build the native preset first)" >&2
    exit 2
  fi
  n="$seeds"
  [ "$program" = zelvane-sample ] && n=$(( seeds / 10 > 0 ? seeds / 10 : 1 ))
  echo "== $program: $n seeds"
  "$runner" --seeds "$n" "${args[@]}" || failed=1
done
exit $failed
