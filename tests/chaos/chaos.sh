#!/usr/bin/env bash
# The fault campaign over both programs, from the native build tree.
# usage: tests/chaos/chaos.sh [--seeds N] [--first S] [--seed S] [--quiet]
#                             [--program brannic|zelvane|zelvane-sample]... [--dry-run]
#   --seeds N    seeds per program, 1 to 100000000 (default 2000): brannic and
#                zelvane each run N seeds from the first, zelvane-sample the
#                first tenth of them, at least one (--seeds 50: 50, 50 and 5)
#   --first S    first seed, 0 to 999999999999999999 (default 1)
#   --seed S     replay the one seed S, with everything it did
#   --program P  only this program's runner (may be given more than once);
#                without it Brannic's and Zelvane's (small firmware), then
#                Zelvane's over the firmware it ships with
#   --dry-run    check the arguments and print the runs, without running them
# Numbers are decimal (010 is ten); each flag once (--program once per program).
# A refused argument ends the script with status 2.
# Time invariant: a case whose faults fired ends within the virtual time of the same
# case without them plus, per fault that fired, what each program's policy header
# (fpga/BrannicPolicy.h, mcu/ZelvanePolicy.h) lets a fault cost and the device's
# reply latencies (README: ./kit chaos).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${KIT_CHAOS_BIN:-$root/build/native/tests/chaos}"

. "$root/tools/common/arguments.sh"
refuse() { echo "chaos.sh: $*" >&2; exit 2; }

# Decimal number from lo to hi (both below 10^18): digits only, leading
# zeros decimal. Leaves it without them in `number`.
check_number() {
  local flag="$1" value="$2" lo="$3" hi="$4"
  number="${value#"${value%%[!0]*}"}"
  number="${number:-0}"
  [[ "$value" =~ ^[0-9]+$ ]] && [ ${#number} -le 18 ] && [ "$number" -ge "$lo" ] && [ "$number" -le "$hi" ] ||
    refuse "$flag takes a decimal number from $lo to $hi, not $(quote "$value")"
}

check_line_breaks "$@"

# Each flag at most once, --program once for each program (--dry-run may
# repeat: ./kit adds its own).
seeds=2000
args=()
programs=()
dry=0
seen=" "
while [ $# -gt 0 ]; do
  case "$1" in
    --seeds|--first|--seed|--quiet)
      [[ "$seen" != *" $1 "* ]] || refuse "$1 is given twice"
      seen+="$1 " ;;
    --program)
      [[ $# -lt 2 || "$seen" != *" --program=$2 "* ]] || refuse "--program $(quote "$2") is given twice"
      [ $# -lt 2 ] || seen+="--program=$2 " ;;
  esac
  case "$1" in
    --seeds|--first|--seed|--program)
      [ $# -ge 2 ] || refuse "$1 needs a value"
      case "$1" in
        --seeds) check_number "$1" "$2" 1 100000000; seeds="$number" ;;
        --first|--seed) check_number "$1" "$2" 0 999999999999999999; args+=("$1" "$number") ;;
        --program)
          case "$2" in
            brannic|zelvane|zelvane-sample) programs+=("$2") ;;
            *) refuse "unknown program $(quote "$2") (brannic, zelvane or zelvane-sample)" ;;
          esac ;;
      esac
      shift 2 ;;
    --quiet) args+=("$1"); shift ;;
    --dry-run) dry=1; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) refuse "unknown argument $(quote "$1") (--help lists them)" ;;
  esac
done
[ ${#programs[@]} -eq 0 ] && programs=(brannic zelvane zelvane-sample)

failed=0
for program in "${programs[@]}"; do
  runner="$bin/chaos_${program//-/_}"
  n="$seeds"
  [ "$program" = zelvane-sample ] && n=$(( seeds / 10 > 0 ? seeds / 10 : 1 ))
  if [ $dry = 1 ]; then
    echo "$runner --seeds $n ${args[*]}"
    continue
  fi
  if [ ! -x "$runner" ]; then
    echo "chaos.sh: $runner is not built (build the native preset first)" >&2
    exit 2
  fi
  echo "== $program: $n seeds"
  "$runner" --seeds "$n" "${args[@]}" || failed=1
done
exit $failed
