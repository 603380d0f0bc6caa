#!/usr/bin/env bash
# replay.sh RECORDING [--program brannic|zelvane|zelvane-small] [--image FILE]
#           [--firmware HEX] [--slack-ms N] [--answers no,yes] [--build-dir DIR] [--dry-run]
# Runs the matching program's update natively against a recording of the
# recording SiUSBXp.dll (what `./kit replay` does) and prints the boxes it
# showed and "replay clean: N calls" or the first divergence. The program is
# the one the recording's "note program" line names unless --program says;
# zelvane-small is Zelvane with the small firmware of tests/recordings/.
# Brannic writes the image ZQ_201201222012.bin it finds in its folder: --image
# names it, else the one in the current folder is taken. --firmware HEX runs
# Zelvane with that firmware: its replay runner is built once in a tree of
# its own (DIR/replay-firmware/<sha256>) and kept for the next replay. The
# recording is read whole first, and the image and firmware are held against
# what its notes say the unit's program ran with; a mismatch, a recording cut
# short or edited, a firmware that is not Intel HEX is one line and nothing is
# built or run. The run happens in a scratch folder of its own. The program's
# questions are answered Yes, or as --answers says, in the order they came
# (the person's answers: a recording cannot tell them). Exit status: 0 clean,
# 1 not, 2 refused.
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
me="replay"
. "$root/tools/common/arguments.sh"
refuse() { echo "$me: $*" >&2; exit 2; }

check_line_breaks "$@"

# Each flag that takes a value at most once (--dry-run may repeat: ./kit adds
# its own); numbers decimal, leading zeros too.
recording="" program="" image="" firmware="" slack=20 build="$root/build/native" dry=0 seen=" " answers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --program|--image|--firmware|--slack-ms|--build-dir|--answers)
      [[ "$seen" != *" $1 "* ]] || refuse "$1 is given twice"
      seen+="$1 " ;;
  esac
  case "$1" in
    --program|--image|--firmware|--slack-ms|--build-dir|--answers)
      [ $# -ge 2 ] && [ -n "$2" ] || refuse "$1 needs a value"
      case "$1" in
        --program) program="$2" ;;
        --image) image="$2" ;;
        --firmware) firmware="$2" ;;
        --build-dir) build="$2" ;;
        --answers)
          [[ "$2" =~ ^(yes|no)(,(yes|no))*$ ]] ||
            refuse "--answers takes yes and no in the order the questions came (e.g. no,yes), not $(quote "$2")"
          answers=(--answers "$2") ;;
        --slack-ms)
          digits="${2#"${2%%[!0]*}"}"
          [[ "$2" =~ ^[0-9]+$ ]] && [ ${#digits} -le 7 ] && [ "${digits:-0}" -le 3600000 ] ||
            refuse "--slack-ms takes a number from 0 to 3600000, not $(quote "$2")"
          slack="${digits:-0}" ;;
      esac
      shift 2 ;;
    --dry-run) dry=1; shift ;;
    -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) refuse "unknown argument $(quote "$1")" ;;
    *) [ -z "$recording" ] || refuse "one recording at a time, not also $(quote "$1")"
       recording="$1"; shift ;;
  esac
done
[ -n "$recording" ] || refuse "needs a recording: ./kit replay FILE [--program brannic|zelvane]"
[ -f "$recording" ] && [ -r "$recording" ] || refuse "cannot read the recording $(quote "$recording")"
if [ -n "$program" ]; then
  case "$program" in
    brannic|zelvane|zelvane-small) ;;
    *) refuse "unknown program $(quote "$program") (brannic, zelvane or zelvane-small)" ;;
  esac
fi
if [ -n "$firmware" ]; then
  [ -f "$firmware" ] && [ -r "$firmware" ] || refuse "cannot read the firmware $(quote "$firmware")"
fi
# The recording, read whole, and the files given against its notes.
checks=("$recording" --small-firmware "$root/tests/recordings/SmallFirmware.hex")
# Read whole before anything is built; once the runner is there, its own
# reader refuses a bad recording before the program runs, and the notes do.
if [ $dry = 0 ] && { [ -z "$firmware" ] ||
     [ -x "$build/replay-firmware/$(sha256sum <"$firmware" | cut -c1-64)/tests/replay/replay_zelvane" ]; } &&
   [ -x "$build/tests/replay/replay_brannic" ]; then
  checks+=(--notes-only)
fi
[ -z "$program" ] || checks+=(--program "$program")
[ -z "$firmware" ] || checks+=(--firmware "$firmware")
# The image Brannic would find (held against the notes only for Brannic).
found_image="${image:-ZQ_201201222012.bin}"
[ -f "$found_image" ] && [ -r "$found_image" ] && checks+=(--image "$found_image")
named="$(python3 "$root/tests/replay/trace_inputs.py" "${checks[@]}")" || exit 2
program="${named#program=}"
if [ "$program" = brannic ]; then
  [ -n "$image" ] || image="ZQ_201201222012.bin"
  [ -f "$image" ] && [ -r "$image" ] ||
    refuse "Brannic writes the image it finds: name it with --image FILE (no $(quote "$image") here)"
elif [ -n "$image" ]; then
  [ -f "$image" ] && [ -r "$image" ] || refuse "cannot read the image $(quote "$image")"
fi
runner="$build/tests/replay/replay_${program//-/_}"
if [ -n "$firmware" ]; then
  firmware_sha="$(sha256sum <"$firmware" | cut -c1-64)"
  cache="$build/replay-firmware/$firmware_sha"
  runner="$cache/tests/replay/replay_zelvane"
fi
if [ $dry = 1 ]; then
  echo "$runner $recording --slack-ms $slack ${answers[*]}"
  exit 0
fi
[ -x "$build/tests/replay/replay_zelvane" ] || refuse "no runners in $(quote "$build"): build the native tree first"
# Zelvane with the firmware given: checked against the loader's rules by the
# build's own tool, then its runner built once and kept.
if [ -n "$firmware" ] && [ ! -x "$runner" ]; then
  checker="$build/tools/embed_firmware-build/embed_firmware"
  mkdir -p "$cache" || refuse "cannot make $(quote "$cache")"
  cp "$firmware" "$cache/firmware.hex" || refuse "cannot copy the firmware into $(quote "$cache")"
  if ! why="$("$checker" "$cache/firmware.hex" "$cache/checked.cpp" 2>&1)"; then
    rm -rf "$cache"
    refuse "the firmware $(quote "$firmware") fails the firmware build check: $(printf '%s' "${why//$cache\/firmware.hex/$firmware}" | tr '\n' ' ')"
  fi
  echo "replay: building Zelvane's replay runner with $(quote "$firmware") once, in $(quote "$cache")" >&2
  if ! { cmake -S "$root" -B "$cache/tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DKIT_FIRMWARE_HEX="$cache/firmware.hex" &&
         cmake --build "$cache/tree" --target replay_zelvane -j8; } >"$cache/build.log" 2>&1; then
    refuse "building Zelvane's replay runner with $(quote "$firmware") failed: see $(quote "$cache/build.log")"
  fi
  mkdir -p "$cache/tests/replay" && ln -sf "$cache/tree/tests/replay/replay_zelvane" "$runner"
fi
[ -x "$runner" ] || refuse "no runner $(quote "$runner"): build the native tree first"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kit-replay.XXXXXX")" || refuse "cannot make a scratch folder"
trap 'rm -rf "$scratch"' EXIT
recording="$(cd "$(dirname "$recording")" && pwd)/$(basename "$recording")"
if [ -n "$image" ]; then
  cp "$image" "$scratch/ZQ_201201222012.bin" 2>/dev/null || refuse "cannot copy the image $(quote "$image")"
fi
(cd "$scratch" && "$runner" "$recording" --slack-ms "$slack" "${answers[@]}")
