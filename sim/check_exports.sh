#!/usr/bin/env bash
# The stand-in DLL exports exactly ordinals 1 2 3 4 6 7 9 12 and no names.
set -euo pipefail
objdump="$1"
dll="$2"
table="$("$objdump" -p "$dll")"
ordinals="$(printf '%s\n' "$table" | sed -n '/^Export Address Table/,/^$/p' |
  sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p' | tr '\n' ' ')"
names="$(printf '%s\n' "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -c '\[' || true)"
echo "ordinals: $ordinals"
echo "names: $((names - 1))"
[ "$ordinals" = "1 2 3 4 6 7 9 12 " ] || { echo "unexpected ordinals"; exit 1; }
[ "$names" -eq 1 ] || { echo "the DLL exports names"; exit 1; }
