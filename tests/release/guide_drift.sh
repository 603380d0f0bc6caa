#!/usr/bin/env bash
# The guide check finds every kind of drift between the programs' texts and
# the operator's guide: each case changes a copy of the tree and expects the
# check to fail with the message given.
#
# usage: guide_drift.sh ROOT PYTHON WORK
set -u
root="$1" python="$2" work="$3"
check="$root/tests/release/check_guide.py"

# name | change made in the copy | expected message fragment
g=docs/operators-guide.txt
cases=(
  "source text changed|sed -i 's/L\"Error Writing Page\"/L\"Error Writing The Page\"/' mcu/McuTexts.cpp|Zelvane shows 'Error Writing The Page'"
  "guide text changed|sed -i 's/\"Chip Erase started...\"/\"Chip Erase started..\"/' $g|Brannic has no text 'Chip Erase started..'"
  "stale guide entry|sed -i 's/^5.3 Zelvane\$/&\\n  [Zelvane box, title \" \"] \"Unit on fire!\"/' $g|Zelvane has no text 'Unit on fire!'"
  "new text in the shell|sed -i 's/^HWND MainWindow = NULL;/&\\nstatic const wchar_t Extra[] = L\"Please wait.\";/' shell/Shell_win32.cpp|Brannic shows 'Please wait.'"
  "fixed part of a formatted text|sed -i 's/Flash write:  %03.1f/Flash write: %03.1f/' fpga/UpdateTexts.cpp|Brannic shows 'Flash write: %03.1f"
  "title changed|sed -i 's/L\"Critical Error!!! \"/L\"Critical Error!!!\"/' fpga/UpdateTexts.cpp|Brannic shows 'Critical Error!!!'"
  "entry for the other program only|sed -i 's/^  \\[Both box, title \" \"\\] \"An update is already/  [Zelvane box, title \" \"] \"An update is already/' $g|Brannic shows 'An update is already running.'"
  "promise with a state no rehearsal observes|sed -i 's/Unit afterwards: flash unchanged; FPGA running\./Unit afterwards: flash untouched; FPGA running./' $g|flash 'untouched' is no state the rehearsals observe"
  "promise naming no subject|sed -i 's/Unit afterwards: firmware unchanged; runs its bootloader until\$/Unit afterwards: mode unchanged; runs its bootloader until/' $g|'mode unchanged' names no subject of Zelvane"
  "answer promised on a box that asks nothing|sed -i 's/Unit afterwards: flash incomplete; FPGA held in reset\./Unit after Yes: flash incomplete; FPGA held in reset./' $g|\"after Yes\" on an entry that asks nothing"
  "texts in an unknown folder|mkdir extra && echo 'const wchar_t* Note = L\"Moved here\";' >extra/Note.cpp|wide texts in folder extra/"
  "two sections of one number|sed -i 's/^8\\. UNATTENDED RUNS/7. UNATTENDED RUNS/' $g|a second section numbered 7"
  "a section left out of the numbering|sed -i 's/^9\\. THE STATION SCRIPT/10. THE STATION SCRIPT/; s/^---------------------\$/----------------------/' $g|section 10 follows section 8"
  "a reference to another section|sed -i 's/Section 7 (\"How long it takes\") says/Section 8 (\"How long it takes\") says/' $g|section 8 is \"UNATTENDED RUNS AND EXIT CODES\", not \"How long it takes\""
  "a reference without its title|sed -i 's/section 1 (\"What to put next to the program\") says/section 1 says/' $g|section 1 is named without its title"
  "a README reference to no section|sed -i 's/section 9 (\"The station script\")/section 12 (\"The station script\")/' README.md|section 12 is no section of the guide"
  "a title that is no section's|sed -i 's/section\$/section \"Recording a trace\"/; /^\"Recording a session for the developers\")/d' tools/dist/diagnostics.txt|section \"Recording a trace\" is no section of the guide"
)

tree_digest() { (cd "$1" && find . -type f -exec sha256sum {} + | sort | sha256sum); }

status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name change expected <<<"$entry"
  copy="$work/case"
  rm -rf "$copy"
  mkdir -p "$copy"
  for folder in shell usb device fpga mcu docs tools; do
    [ -d "$root/$folder" ] && cp -r "$root/$folder" "$copy/"
  done
  cp "$root/README.md" "$copy/"
  before="$(tree_digest "$copy")"
  (cd "$copy" && eval "$change")
  if [ "$(tree_digest "$copy")" = "$before" ]; then
    echo "FAIL $name: the change did not apply"
    status=1
    continue
  fi
  output="$("$python" "$check" "$copy" 2>&1)"
  rc=$?
  if [ $rc -ne 1 ] || ! grep -qF -- "$expected" <<<"$output"; then
    echo "FAIL $name: exit $rc, expected a message with: $expected"
    echo "$output" | sed 's/^/    /'
    status=1
  else
    echo "ok   $name"
  fi
done
rm -rf "$work/case"

# The unchanged tree passes.
if ! "$python" "$check" "$root" >/dev/null; then
  echo "FAIL the unchanged tree does not pass the guide check"
  status=1
fi
exit $status
