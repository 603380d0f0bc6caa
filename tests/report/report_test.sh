#!/usr/bin/env bash
# report_test.sh SOURCE_DIR WORK_DIR: the rehearsal report of a small, fixed
# demo-like folder (tests/report/demo-like/: the device logs of a 4 KiB image
# and of the small firmware, beside a demo run's transcripts and shots) is
# written, holds what it must and nothing it must not, and headless Chromium
# renders it with its screenshots and its timeline; the generator refuses
# folders it cannot draw.
set -u
src="$1"
work="$2"
report="$src/tools/report/report.py"
render="$src/tools/report/render.sh"
fixture="$src/tests/report/demo-like"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work"

# ---------------------------------------------------------------- refusals
# name | how the folder is made | exit status | what the message says
mkdir -p "$work/empty" "$work/no-log/brannic" "$work/other-words/zelvane"
cp "$fixture/brannic/transcript.txt" "$work/no-log/brannic/"
# A log whose packet lines read otherwise than the report knows.
sed 's/ write h=/ sent h=/' "$fixture/zelvane/device.log" >"$work/other-words/zelvane/device.log"
while IFS='|' read -r name folder want says; do
  out="$(python3 "$report" $folder 2>&1)"
  rc=$?
  if [ "$rc" = "$want" ] && grep -q -- "$says" <<<"$out"; then
    pass "refuses $name ($rc: $out)"
  else
    fail "$name: exit $rc, \"$out\"; wanted $want and \"$says\""
  fi
done <<CASES
no folder||2|usage: report.py
a flag for a folder|--out x|2|usage: report.py
a folder without programs|$work/empty|1|holds neither brannic/ nor zelvane/
a program without a device log|$work/no-log|1|has no device.log
a log in other words|$work/other-words|1|holds no packet this report can read
CASES
[ ! -e "$work/empty/report.html" ] && [ ! -e "$work/no-log/report.html" ] && [ ! -e "$work/other-words/report.html" ] && pass "nothing written when refused" ||
  fail "a refused folder got a report"

# ---------------------------------------------------------------- the page
cp -r "$fixture" "$work/demo"
python3 "$report" "$work/demo" || { fail "no report written"; exit 1; }
page="$work/demo/report.html"

has() { grep -q -- "$2" "$page" && pass "$1" || fail "$1: the page lacks $2"; }
lacks() { grep -q -i -- "$2" "$page" && fail "$1: the page holds $2" || pass "$1"; }
count() { grep -o -- "$1" "$page" | wc -l; }

lacks "no script" "<script"
lacks "nothing from the network" "http:"
lacks "nothing from the network" "https:"
[ "$(count '<img src="')" = 7 ] && [ "$(count '<img src="data:image/png;base64,')" = 7 ] &&
  pass "seven screenshots, all embedded" || fail "screenshots: $(count '<img src="') shown, $(count 'src="data:image/png') embedded"
# One each; the 4 KiB image's page programs take too little of the time for
# Brannic's steps before them to get a timeline of their own.
[ "$(count '<svg ')" = 2 ] && pass "two timelines" || fail "$(count '<svg ') timelines, not 2"
for lane in pauses select-speed fpga-mode write-enable chip-erase read-status "page programs" \
  re-enumeration enter-bootloader get-info erase-page "page writes, CRC" write-signature reset; do
  has "lane $lane" "class=\"label\">$lane</text>"
done
has "FPGA reset and release" ">held in reset</text>"
has "FPGA reset and release" ">released</text>"
has "the erase as a span" "chip erase busy for"
has "the signature" ">signature 5AC3</text>"
# The curve has a point for every page program of the log, its last at 100 %.
points="$(grep -o '<polyline points="[^"]*"' "$page" | head -1 | tr ' ' '\n' | grep -c ,)"
[ "$points" = 129 ] && pass "progress curve of 129 page programs" || fail "progress curve has $points points, not 129"
# Every page write of the log with its CRC, in the order written.
crcs="$(grep -o 'page [0-9]* <b>[0-9A-F]*</b>' "$page" | sed 's/<b>//; s/<\/b>//' | tr '\n' ' ')"
from_log="$(sed -n 's/.*write-half: page \([0-9]*\) written, CRC \([0-9A-F]*\).*/page \1 \2/p' "$fixture/zelvane/device.log" | tr '\n' ' ')"
[ -n "$crcs" ] && [ "$crcs" = "$from_log" ] && pass "page writes with their CRCs: $crcs" ||
  fail "page writes \"$crcs\", the log has \"$from_log\""
[ "$(count 'rehearsal passed')" = 2 ] && pass "both outcomes passed" || fail "outcomes: $(count 'rehearsal passed') passed"
has "captions say what was read" 'upper line: &quot;FLASH update ok&quot;'

# A failure in a transcript is the outcome.
cp -r "$fixture" "$work/failed"
echo "[   9.000] FAIL: the made-up failure of this test" >>"$work/failed/zelvane/transcript.txt"
python3 "$report" "$work/failed" --out "$work/failed.html" >/dev/null &&
  grep -q 'rehearsal FAILED' "$work/failed.html" && grep -q 'the made-up failure of this test' "$work/failed.html" &&
  [ "$(grep -o 'rehearsal passed' "$work/failed.html" | wc -l)" = 1 ] &&
  pass "a FAIL line makes that program's outcome FAILED" || fail "a FAIL line did not show as the outcome"

# ---------------------------------------------------------------- the page in a browser
shot="$work/report.png"
"$render" "$page" "$shot" || { fail "Chromium did not render the page"; echo "$failures failed"; exit 1; }
size="$(identify -format '%w %h' "$shot")"
colours="$(identify -format '%k' "$shot")"
# Pixels of one colour in the rendered page.
pixels() {
  convert "$shot" -alpha off -fuzz 2% -transparent "$1" -alpha extract -negate -format '%[fx:mean] %w %h' info: |
    awk '{ printf "%d", $1 * $2 * $3 + 0.5 }'
}
read -r width height <<<"$size"
[ "$width" -ge 900 ] && [ "$height" -ge 2000 ] && pass "rendered $width x $height" || fail "rendered only $width x $height"
[ "$colours" -ge 200 ] && pass "not blank: $colours colours" || fail "only $colours colours: blank"
desktop="$(convert "$fixture/brannic/1-idle.png" -format '%[pixel:p{600,400}]' info:)"
shown="$(pixels "$desktop")"
[ "$shown" -ge 200000 ] && pass "screenshots drawn: $shown pixels of the desktop's $desktop" ||
  fail "screenshots not drawn: $shown pixels of $desktop"
curve="$(pixels '#33a02c')"
[ "$curve" -ge 60 ] && pass "progress curve drawn: $curve pixels" || fail "progress curve not drawn: $curve pixels"
erase="$(pixels '#fb9a99')"
[ "$erase" -ge 500 ] && pass "erase and page erases drawn: $erase pixels" || fail "erase not drawn: $erase pixels"
marks="$(pixels '#e31a1c')"
[ "$marks" -ge 40 ] && pass "page writes and the signature drawn: $marks pixels" || fail "page writes not drawn: $marks pixels"

[ $failures -eq 0 ] && echo "all checks passed" || echo "$failures failed"
exit $((failures != 0))
