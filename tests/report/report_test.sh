#!/usr/bin/env bash
# report_test.sh SOURCE_DIR WORK_DIR: the rehearsal report of a small, fixed
# demo-like folder (tests/report/demo-like/: the device's records and logs of
# a 4 KiB image and of the small firmware, beside a demo run's transcripts and
# shots) is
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
mkdir -p "$work/empty" "$work/no-record/brannic" "$work/no-packets/zelvane" "$work/not-a-record/zelvane" \
  "$work/bad-line/brannic"
cp "$fixture/brannic/transcript.txt" "$fixture/brannic/device.log" "$work/no-record/brannic/"
# A record without its packets, a log where the record should be, a record with a line of another form.
grep -v ' packet ' "$fixture/zelvane/record.txt" >"$work/no-packets/zelvane/record.txt"
cp "$fixture/zelvane/device.log" "$work/not-a-record/zelvane/record.txt"
{ head -5 "$fixture/brannic/record.txt"; echo "12 packet dev=0 handle=1 kind=reset fate=carried-out bytes=05 reply= due=-"; } \
  >"$work/bad-line/brannic/record.txt"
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
a program without a record|$work/no-record|1|has no record.txt
a record without packets|$work/no-packets|1|zelvane/record.txt holds no packet
a log for a record|$work/not-a-record|1|record.txt: line 1: not a record of the simulated device
a line of no form|$work/bad-line|1|record.txt: line 6: not a line of a record
CASES
[ -z "$(find "$work/empty" "$work/no-record" "$work/no-packets" "$work/not-a-record" "$work/bad-line" -name '*.html')" ] &&
  pass "nothing written when refused" ||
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
# The curve has a point for every page program of the record, its last at 100 %.
points="$(grep -o '<polyline points="[^"]*"' "$page" | head -1 | tr ' ' '\n' | grep -c ,)"
[ "$points" = 129 ] && pass "progress curve of 129 page programs" || fail "progress curve has $points points, not 129"
# Every page write of the record with its CRC, in the order written: the page
# its select-page named, the last two bytes of its second half's reply.
crcs="$(grep -o 'page [0-9]* <b>[0-9A-F]*</b>' "$page" | sed 's/<b>//; s/<\/b>//' | tr '\n' ' ')"
from_record="$(sed -n -e 's/.* kind=select-page fate=carried-out bytes=01\(..\).*/select \1/p' \
  -e 's/.* kind=write-half fate=carried-out bytes=0301[0-9A-F]* reply=[0-9A-F]\{4\}\([0-9A-F]\{4\}\) .*/crc \1/p' \
  "$fixture/zelvane/record.txt" | awk '$1 == "select" { page = 16 * (index("0123456789ABCDEF", substr($2, 1, 1)) - 1) + index("0123456789ABCDEF", substr($2, 2, 1)) - 1 }
         $1 == "crc" { printf "page %d %s ", page, $2 }')"
[ -n "$crcs" ] && [ "$crcs" = "$from_record" ] && pass "page writes with their CRCs: $crcs" ||
  fail "page writes \"$crcs\", the record has \"$from_record\""
# The same CRCs as the device log of that run tells people.
from_log="$(sed -n 's/.*write-half: page \([0-9]*\) written, CRC \([0-9A-F]*\).*/page \1 \2/p' "$fixture/zelvane/device.log" | tr '\n' ' ')"
[ "$crcs" = "$from_log" ] && pass "the CRCs the log shows" || fail "page writes \"$crcs\", the log has \"$from_log\""
[ "$(count 'rehearsal passed')" = 2 ] && pass "both outcomes passed" || fail "outcomes: $(count 'rehearsal passed') passed"
has "captions say what was read" 'upper line: &quot;FLASH update ok&quot;'

# A failure in a transcript is the outcome.
cp -r "$fixture" "$work/failed"
echo "[   9.000] FAIL: the made-up failure of this test" >>"$work/failed/zelvane/transcript.txt"
python3 "$report" "$work/failed" --out "$work/failed.html" >/dev/null &&
  grep -q 'rehearsal FAILED' "$work/failed.html" && grep -q 'the made-up failure of this test' "$work/failed.html" &&
  [ "$(grep -o 'rehearsal passed' "$work/failed.html" | wc -l)" = 1 ] &&
  pass "a FAIL line makes that program's outcome FAILED" || fail "a FAIL line did not show as the outcome"

# ---------------------------------------------------------------- outputs
# An output that names an input, or a folder, is refused with one line and
# exit status 2, and every input is as it was.
cp -r "$fixture" "$work/outputs"
before="$(cd "$work/outputs" && find . -type f -exec sha256sum {} + | sort)"
while IFS='|' read -r name out says; do
  msg="$(python3 "$report" "$work/outputs" --out "$out" 2>&1)"
  rc=$?
  if [ "$rc" = 2 ] && [ "$(printf '%s\n' "$msg" | wc -l)" = 1 ] && grep -q -- "$says" <<<"$msg"; then
    pass "refuses --out $name ($msg)"
  else
    fail "--out $name: exit $rc, \"$msg\"; wanted 2 and one line with \"$says\""
  fi
done <<CASES
the record|$work/outputs/brannic/record.txt|is one of the files the report reads
the record by another path|$work/outputs/zelvane/../brannic/./record.txt|is one of the files the report reads
a transcript|$work/outputs/zelvane/transcript.txt|is one of the files the report reads
a screenshot|$work/outputs/brannic/1-idle.png|is one of the files the report reads
the demo folder|$work/outputs|is a folder, not a file
a folder in a missing one|$work/outputs/none/report.html|no folder
CASES
ln -s "$work/outputs/zelvane/record.txt" "$work/outputs/link.html"
msg="$(python3 "$report" "$work/outputs" --out "$work/outputs/link.html" 2>&1)"
[ $? = 2 ] && grep -q 'is one of the files the report reads' <<<"$msg" && pass "refuses a link to an input" ||
  fail "a link to the record as --out: \"$msg\""
rm "$work/outputs/link.html"
after="$(cd "$work/outputs" && find . -type f -exec sha256sum {} + | sort)"
[ "$before" = "$after" ] && pass "the inputs are untouched" || fail "an input changed: $(diff <(echo "$before") <(echo "$after") | head -3)"

# Written whole or not at all: under a 1 KiB file size limit there is no page
# (and an old one stays as it was), one line, no traceback, nothing beside it.
mkdir -p "$work/limited"
echo "the old page" >"$work/limited/old.html"
for target in new.html old.html; do
  msg="$( (ulimit -f 1; python3 "$report" "$work/outputs" --out "$work/limited/$target") 2>&1)"
  rc=$?
  if [ "$rc" = 1 ] && [ "$(printf '%s\n' "$msg" | wc -l)" = 1 ] && grep -q 'nothing written' <<<"$msg" &&
    ! grep -q Traceback <<<"$msg"; then
    pass "size limit, $target: one line ($msg)"
  else
    fail "size limit, $target: exit $rc, \"$msg\""
  fi
done
[ ! -e "$work/limited/new.html" ] && [ "$(cat "$work/limited/old.html")" = "the old page" ] &&
  [ "$(ls -A "$work/limited")" = old.html ] && pass "no page, the old one kept, no temporary left" ||
  fail "after the size limit the folder holds: $(ls -A "$work/limited" | tr '\n' ' ')"
# A folder it cannot write into (not for root, who may write anywhere).
if [ "$(id -u)" != 0 ]; then
  mkdir -p "$work/readonly" && chmod a-w "$work/readonly"
  msg="$(python3 "$report" "$work/outputs" --out "$work/readonly/r.html" 2>&1)"
  [ $? = 1 ] && [ "$(printf '%s\n' "$msg" | wc -l)" = 1 ] && pass "read-only folder: $msg" || fail "read-only folder: \"$msg\""
  chmod u+w "$work/readonly"
fi

# render.sh: the same rules for the picture.
python3 "$report" "$work/outputs" --out "$work/outputs.html" >/dev/null || fail "no page for render.sh's refusals"
while IFS='|' read -r name out says; do
  msg="$("$render" "$work/outputs.html" "$out" 2>&1)"
  rc=$?
  [ "$rc" = 2 ] && [ "$(printf '%s\n' "$msg" | wc -l)" = 1 ] && grep -q -- "$says" <<<"$msg" &&
    pass "render.sh refuses $name ($msg)" || fail "render.sh, $name: exit $rc, \"$msg\""
done <<CASES
the page itself|$work/outputs.html|is the page itself
the page by another path|$work/limited/../outputs.html|is the page itself
a folder|$work/limited|is a folder, not a file
a folder in a missing one|$work/none/shot.png|no folder
CASES
grep -q '^<!DOCTYPE html>' "$work/outputs.html" && pass "render.sh left the page as it was" || fail "render.sh changed the page"
msg="$( (ulimit -f 1; "$render" "$work/outputs.html" "$work/limited/shot.png") 2>&1)"
rc=$?
[ "$rc" = 1 ] && [ "$(printf '%s\n' "$msg" | wc -l)" = 1 ] && [ "$(ls -A "$work/limited")" = old.html ] &&
  pass "render.sh under a size limit: one line, nothing written" ||
  fail "render.sh under a size limit: exit $rc, \"$msg\", folder: $(ls -A "$work/limited" | tr '\n' ' ')"

# ---------------------------------------------------------------- a recording's timeline
# The same timeline drawn from recordings of the recorder: Brannic's steps and
# page programs, Zelvane's re-enumeration and its page writes with the CRCs
# the device gave.
recordings="$src/tests/recordings"
rpage="$work/brannic-recording.html"
python3 "$report" --recording "$recordings/brannic-64k-1ms.txt" --out "$rpage" >/dev/null ||
  fail "no report of brannic-64k-1ms.txt"
for lane in pauses "waits for the device" select-speed fpga-mode write-enable chip-erase read-status "page programs" "open / close"; do
  grep -q "class=\"label\">$lane</text>" "$rpage" && pass "recording: lane $lane" || fail "recording: no lane $lane"
done
programs="$(grep -c ' WriteDevice handle=[0-9]* count=[0-9]* overlapped=0 bytes=....E702' "$recordings/brannic-64k-1ms.txt")"
points="$(grep -o '<polyline points="[^"]*"' "$rpage" | head -1 | tr ' ' '\n' | grep -c ,)"
note="$(grep -o "$programs in [0-9.]* s" "$rpage" | head -1)"
[ "$programs" -gt 2000 ] && [ -n "$note" ] && [ "$points" -ge 500 ] &&
  pass "recording: the progress of $programs page programs ($note, $points points)" ||
  fail "recording: $programs page programs, note \"$note\", $points points"
calls="$(awk '/^call /{n++} /^polls /{n+=$2} END{print n}' "$recordings/brannic-64k-1ms.txt")"
grep -q "<p>$calls library calls in " "$rpage" && pass "recording: $calls calls counted, runs of polls included" ||
  fail "recording: the page does not count $calls calls"
grep -q 'class="label">held in reset\|>held in reset</text>' "$rpage" && grep -q '>released</text>' "$rpage" &&
  pass "recording: FPGA reset and release" || fail "recording: no FPGA reset and release"
grep -q '<script\|http:' "$rpage" && fail "recording page holds a script or a link out" || pass "recording page is self-contained"
waits="$(grep -o '<td>waits for the device</td><td>[0-9.]* s</td>' "$rpage")"
[ -n "$waits" ] && pass "recording: the time waited for the device in the table ($waits)" || fail "recording: no waits in the table"
# The page gets the permissions a new file gets, not a temporary's 0600.
want="$(printf '%o' $((0666 & ~$(umask))))"
[ "$(stat -c %a "$rpage")" = "$want" ] && pass "the page's mode is $want" || fail "the page's mode is $(stat -c %a "$rpage"), not $want"

zpage="$work/zelvane-recording.html"
python3 "$report" --recording "$recordings/zelvane-success.txt" --out "$zpage" >/dev/null || fail "no report of zelvane-success.txt"
for lane in re-enumeration enter-bootloader get-info set-keys erase-page "page writes, CRC" write-signature reset; do
  grep -q "class=\"label\">$lane</text>" "$zpage" && pass "recording: lane $lane" || fail "recording: no lane $lane"
done
# The CRC of each page as the device sent it: the two bytes read after the page's second half.
crcs="$(grep -o 'page [0-9]* <b>[0-9A-F]*</b>' "$zpage" | sed 's/.*<b>//; s/<\/b>//' | tr '\n' ' ')"
sent="$(grep -v QueryReceiveQueue "$recordings/zelvane-success.txt" | grep -A3 'bytes=0301' |
  sed -n 's/.* ReadDevice .* count=2 .* bytes=\([0-9A-F]*\)$/\1/p' | tr '\n' ' ')"
[ -n "$crcs" ] && [ "$crcs" = "$sent" ] && pass "recording: page CRCs $crcs" || fail "recording: CRCs \"$crcs\", the recording has \"$sent\""

# Where the program waited for a person, as far as the trace shows it: the
# time the queue-check box stayed up (2.3 s or more), after the query that
# failed before a packet, and the success box before the device is closed;
# the pauses stay the program's five.
qpage="$work/queue-box.html"
python3 "$report" --recording "$recordings/brannic-queue-box.txt" --out "$qpage" >/dev/null || fail "no report of brannic-queue-box.txt"
person="$(grep -o '<td>waits for a person</td><td>[0-9.]* s</td><td>[^<]*</td>' "$qpage")"
[[ "$person" =~ \<td\>2,\ ([0-9.]+)\ s\ in\ all ]] && [ "${BASH_REMATCH[1]%.*}" -ge 2 ] &&
  pass "recording: the person's time at the boxes ($person)" || fail "recording: the person's time at the boxes: \"$person\""
# The box's time as the trace has it: from the failed query to the entry
# after it (the driver keeps the box up 2.3 s; Wine adds its own).
box_ms="$(awk '/^note qpc-frequency /{f=$3} failed{print int((($1 == "polls" ? $4 : $3) - q) * 1000 / f); exit}
  /^call .* QueryReceiveQueue .* -> [1-9]/{q=$3; failed=1}' "$recordings/brannic-queue-box.txt")"
waited="$(grep -o 'waited [0-9]* ms for a person' "$qpage" | awk -v want="${box_ms:-0}" '$2 - want <= 1 && want - $2 <= 1' | head -1)"
[ "${box_ms:-0}" -ge 2300 ] && [ -n "$waited" ] &&
  pass "recording: the ${box_ms} ms at the queue-check box ($waited)" ||
  fail "recording: no wait of the box's ${box_ms:-?} ms (2.3 s or more) for a person"
grep -o 'waited [0-9]* ms for a person' "$rpage" | grep -q . && [ "$(grep -o 'waited [0-9]* ms for a person' "$rpage" | wc -l)" = 1 ] &&
  pass "brannic-64k-1ms.txt: one wait for a person, at the success box" || fail "brannic-64k-1ms.txt: not one wait for a person"
for pauses_page in "$qpage" "$rpage"; do
  grep -q '<td>pauses</td><td>7.0 s</td><td>5, 7.0 s in all</td>' "$pauses_page" && pass "recording: the program's five pauses" ||
    fail "recording: not the program's five pauses in $(basename "$pauses_page")"
done

# Default output beside the recording; a recording as its own output, and
# what is not a recording, refused with one line.
cp "$recordings/zelvane-success.txt" "$work/session.txt"
python3 "$report" --recording "$work/session.txt" >/dev/null && [ -s "$work/session.html" ] &&
  pass "the page of session.txt is session.html" || fail "no session.html beside session.txt"
while IFS='|' read -r name args want says; do
  msg="$(python3 "$report" $args 2>&1)"
  rc=$?
  [ "$rc" = "$want" ] && [ "$(printf '%s\n' "$msg" | wc -l)" = 1 ] && grep -q -- "$says" <<<"$msg" &&
    pass "recording: refuses $name ($msg)" || fail "recording, $name: exit $rc, \"$msg\""
done <<CASES
itself as output|--recording $work/session.txt --out $work/session.txt|2|is one of the files the report reads
a device log|--recording $fixture/zelvane/device.log --out $work/x.html|1|not a SiUSBXp trace
a missing file|--recording $work/none.txt|2|cannot read the recording "$work/none.txt"
a recording and a folder|--recording $work/session.txt $work/demo|2|usage: report.py
CASES
head -c 3000 "$recordings/brannic-success.txt" >"$work/cut.txt"
cut_line="$(wc -l <"$work/cut.txt")"; cut_line=$((cut_line + 1))  # the line the cut falls in
msg="$(python3 "$report" --recording "$work/cut.txt" --out "$work/cut.html" 2>&1)"
[ $? = 1 ] && grep -q "line $cut_line: cut short (the line has no end)" <<<"$msg" && [ ! -e "$work/cut.html" ] &&
  pass "a recording cut mid-line is refused at its line ($msg)" || fail "cut recording: \"$msg\""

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
