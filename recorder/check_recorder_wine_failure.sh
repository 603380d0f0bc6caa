#!/usr/bin/env bash
# check_recorder_wine_failure.sh WINE CHECK_EXE RECORDER STANDIN PARTIAL WORKDIR:
# check_recorder.sh with a Wine that fails some of its starts: as Wine does
# when it loses its wineserver at start-up (one line on stderr, status 1, the
# program never run), or as a program that crashes (another line, no output).
# One failed start is tried again and the check passes; a start that fails
# twice is reported as a Wine failure, never as a fault of the recorder; a
# crash is the recorder's failure and is not tried again.
set -u
wine="$1"; check="$2"; recorder="$3"; standin="$4"; partial="$5"; work="$6"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$work"
status=0
fail() { echo "FAILED: $*"; status=1; }

# The Wine stand-in, which loses the starts whose numbers are in LOST_STARTS
# and crashes at those in CRASH_STARTS.
. "$here/../tests/support/wine_check.sh"
flaky_wine "$wine" "$work"
flaky="$work/flaky-wine"

# Starts lost | starts crashed | status the check must end with | a line its
# output must hold | a text its output must not hold (- for none). The
# script's starts: 1 the chain, 2 no library, 3 the partial library, 4 and 5
# the dated traces (a start tried again shifts the later ones).
while IFS='|' read -r lost crashed want holds lacks; do
  [ -z "$want" ] && continue
  rm -f "$work/starts"
  LOST_STARTS="$lost" CRASH_STARTS="$crashed" "$here/check_recorder.sh" "$flaky" "$check" "$recorder" "$standin" \
    "$partial" "$work/check" >"$work/out" 2>&1
  rc=$?
  what="starts lost '$lost', crashed '$crashed'"
  [ $rc = "$want" ] || fail "$what: status $rc, not $want: $(grep FAILED "$work/out" | head -3)"
  grep -qF -- "$holds" "$work/out" || fail "$what: no '$holds' in: $(head -c 400 "$work/out")"
  [ "$lacks" = - ] || ! grep -qF -- "$lacks" "$work/out" || fail "$what: '$lacks' in the output"
done <<'CASES'
1||0|chain: Wine did not start StandInCheck (try 1, status 1): wine client error:0: recvmsg|FAILED
4||0|default-plain: Wine did not start StandInCheck (try 1, status 1): wine client error:0: recvmsg|FAILED
2 3||1|FAILED: nolibrary: Wine failed to start the check twice; the recorder was not tried|calls did not all fail
|3|1|FAILED: partial: StandInCheck ended without its last line (status 1): wine: Unhandled page fault|Wine did not start
CASES
exit $status
