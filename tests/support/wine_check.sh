# wine_check.sh, sourced by the Wine checks of the stand-in and the recorder
# and by their tests: one Wine session for a whole script, a StandInCheck run
# told apart from a Wine that lost its start, and a Wine that loses chosen
# starts. The sourcing script defines fail() (one FAILED line, status 1).

# wine_session WORKDIR: a 32-bit prefix in WORKDIR/prefix, and one
# wineserver for the whole script: a Wine started while the previous one's
# server is shutting down can lose it before the program runs ("wine client
# error:0: recvmsg: Connection reset by peer"). The server ends with the script.
wine_session() {
  export WINEPREFIX="$1/prefix" WINEARCH=win32 WINEDEBUG=-all
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
  wineserver -p >/dev/null 2>&1
  trap 'wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1' EXIT
}

# run_wine_check NAME FILES UNTRIED COMMAND...: runs COMMAND, a StandInCheck
# under Wine, its output in FILES.out and FILES.err. Ends 0 when the check
# ran and found everything as expected, 1 when it ran and a check failed, 2
# when it ran without the library, 3 when Wine did not start it (twice; then
# UNTRIED names what was left untried), 4 when it ended without its last line
# (it crashed or was killed), which is not tried again. A start that failed
# is one "wine client error" line on stderr and no output.
run_wine_check() {
  local name="$1" out="$2.out" err="$2.err" untried="$3" try rc ends
  shift 3
  for try in 1 2; do
    "$@" >"$out" 2>"$err"
    rc=$?
    ends="$(grep -a '^StandInCheck ends: ' "$out" | tr -d '\r')"
    case "$ends" in
      "StandInCheck ends: 0 failed") return 0 ;;
      "StandInCheck ends: "*" failed") return 1 ;;
      "StandInCheck ends: "*) return 2 ;;
    esac
    if [ -s "$out" ] || ! grep -aq '^wine client error:' "$err"; then
      fail "$name: StandInCheck ended without its last line (status $rc): $(head -c 200 "$err" | tr '\n' ' ')"
      return 4
    fi
    echo "$name: Wine did not start StandInCheck (try $try, status $rc): $(head -c 200 "$err" | tr '\n' ' ')"
  done
  fail "$name: Wine failed to start the check twice; $untried was not tried"
  return 3
}

# flaky_wine WINE WORKDIR: writes WORKDIR/flaky-wine, a Wine that counts its
# starts in WORKDIR/starts and fails those whose numbers are in LOST_STARTS
# as a lost wineserver and those in CRASH_STARTS as a crash (another line,
# no output); every other start runs WINE.
flaky_wine() {
  local wine="$1" work="$2"
  cat >"$work/flaky-wine" <<WINE
#!/usr/bin/env bash
n=\$(( \$(cat "$work/starts" 2>/dev/null || echo 0) + 1 ))
echo "\$n" >"$work/starts"
if [[ " \${LOST_STARTS:-} " == *" \$n "* ]]; then
  echo "wine client error:0: recvmsg: Connection reset by peer" >&2
  exit 1
fi
if [[ " \${CRASH_STARTS:-} " == *" \$n "* ]]; then
  echo "wine: Unhandled page fault on read access to 00000000" >&2
  exit 1
fi
exec "$wine" "\$@"
WINE
  chmod +x "$work/flaky-wine"
}
