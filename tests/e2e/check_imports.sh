#!/usr/bin/env bash
# check_imports.sh OBJDUMP PROGRAM.exe...
# Each program may import only system DLLs, and SiUSBXp.dll only by the
# ordinals of the eight bridge operations, never by name.
set -u
objdump="$1"
shift
allowed_dlls="KERNEL32.dll USER32.dll GDI32.dll WINMM.DLL msvcrt.dll SiUSBXp.dll"
allowed_ordinals="1 2 3 4 6 7 9 12"
status=0
for program in "$@"; do
  name="$(basename "$program")"
  if ! dump="$("$objdump" -p "$program")"; then
    echo "FAIL $name: objdump failed"
    status=1
    continue
  fi
  dlls="$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')"
  if [ -z "$dlls" ]; then
    echo "FAIL $name: no import table found"
    status=1
  fi
  for dll in $dlls; do
    case " $allowed_dlls " in
      *" $dll "*) ;;
      *) echo "FAIL $name imports $dll"; status=1 ;;
    esac
  done
  if ! printf '%s\n' "$dlls" | grep -qx 'SiUSBXp.dll'; then
    echo "FAIL $name does not import SiUSBXp.dll"
    status=1
  fi
  # The SiUSBXp.dll block: lines "vma hint/ordinal member-name" up to the blank line.
  entries="$(printf '%s\n' "$dump" | awk '
    /DLL Name: / { inside = ($3 == "SiUSBXp.dll"); next }
    inside && /Hint\/Ord/ { next }
    inside && NF == 0 { inside = 0; next }
    inside { print }')"
  ordinals=""
  while read -r vma ordinal member _; do
    [ -z "${vma:-}" ] && continue
    if [ "$member" != "<none>" ]; then
      echo "FAIL $name imports SiUSBXp.dll entry $ordinal by name $member"
      status=1
    fi
    case " $allowed_ordinals " in
      *" $ordinal "*) ;;
      *) echo "FAIL $name imports SiUSBXp.dll ordinal $ordinal"; status=1 ;;
    esac
    ordinals="$ordinals $ordinal"
  done <<< "$entries"
  for wanted in $allowed_ordinals; do
    case " $ordinals " in
      *" $wanted "*) ;;
      *) echo "FAIL $name does not import SiUSBXp.dll ordinal $wanted"; status=1 ;;
    esac
  done
  [ $status -eq 0 ] && echo "ok $name: $(echo $dlls); SiUSBXp.dll ordinals$ordinals"
done
exit $status
