#!/usr/bin/env bash
# check_standin_wine_failure.sh WINE CHECK_EXE DLL WORKDIR: check_standin.sh
# with a Wine that fails some of its starts as Wine does when it loses its
# wineserver at start-up (one line on stderr, status 1, the program never
# run). One failed start is tried again and the check passes; a start that
# fails twice is reported as a Wine failure, never as the stand-in accepting
# a broken scenario.
set -u
wine="$1"; check="$2"; dll="$3"; work="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$work"
status=0
fail() { echo "FAILED: $*"; status=1; }

# The Wine stand-in, which loses the starts whose numbers are in LOST_STARTS.
. "$here/../tests/support/wine_check.sh"
flaky_wine "$wine" "$work"
flaky="$work/flaky-wine"

# LOST_STARTS | status the check must end with | a line its output must hold
# | a text its output must not hold (- for none).
while IFS='|' read -r starts want holds lacks; do
  [ -z "$starts" ] && continue
  rm -f "$work/starts"
  LOST_STARTS="$starts" "$here/check_standin.sh" "$flaky" "$check" "$dll" "$work" >"$work/out" 2>&1
  rc=$?
  [ $rc = "$want" ] || fail "starts $starts failing: status $rc, not $want: $(grep FAILED "$work/out" | head -3)"
  grep -qF -- "$holds" "$work/out" || fail "starts $starts failing: no '$holds' in: $(head -c 400 "$work/out")"
  [ "$lacks" = - ] || ! grep -qF -- "$lacks" "$work/out" || fail "starts $starts failing: '$lacks' in the output"
done <<'CASES'
1|0|device: Wine did not start StandInCheck (try 1, status 1): wine client error:0: recvmsg|FAILED
2|0|broken: Wine did not start StandInCheck (try 1, status 1): wine client error:0: recvmsg|FAILED
2 3|1|FAILED: broken: Wine failed to start the check twice; the stand-in was not tried|accepted
5 6|1|FAILED: flash-missing: Wine failed to start the check twice|accepted
CASES
exit $status
