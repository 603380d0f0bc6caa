#!/usr/bin/env bash
# A kit SiUSBXp.dll (the stand-in, the recorder) exports exactly ordinals
# 1 2 3 4 6 7 9 12, each with the bridge library's name of it and no other
# name, as the programs check at start.
set -euo pipefail
objdump="$1"
dll="$2"
table="$("$objdump" -p "$dll")"
base="$(printf '%s\n' "$table" | sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p')"
ordinals="$(printf '%s\n' "$table" | sed -n '/^Export Address Table/,/^$/p' |
  sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p' | tr '\n' ' ')"
# Each name with its ordinal (the table gives its place from the base).
names="$(printf '%s\n' "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\2 \1/p' | awk -v base="${base:-0}" '{ print $1 "@" $2 + base }' | sort | tr '\n' ' ')"
echo "ordinals: $ordinals"
echo "names: $names"
[ "$ordinals" = "1 2 3 4 6 7 9 12 " ] || { echo "unexpected ordinals"; exit 1; }
expected="CloseDevice@4 CountDevices@1 FlushDevice@9 OpenDevice@3 QueryDeviceString@2 QueryReceiveQueue@12 ReadDevice@6 WriteDevice@7 "
[ "$names" = "$expected" ] || { echo "unexpected names; expected: $expected"; exit 1; }
