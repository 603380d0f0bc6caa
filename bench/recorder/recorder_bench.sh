#!/usr/bin/env bash
# recorder_bench.sh WINE BENCH_EXE STANDIN RECORDER WORKDIR: the cost per call
# of the recording SiUSBXp.dll over the bare stand-in, measured in one run:
# the same program polls the receive queue 200000 times in five rounds, first
# against the stand-in alone, then through the recorder writing its trace:
# once with one answer (the polls the recorder folds into one line), once on
# two handles in turn (every call a line of its own).
set -eu
wine="$1"; bench="$2"; standin="$3"; recorder="$4"; work="$5"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
rm -rf "$work/bare" "$work/recorded"; mkdir -p "$work/bare" "$work/recorded"
printf '%s\n' "device latency-us=1000000000" >"$work/scenario.txt"
cp "$bench" "$work/bare/RecorderBench.exe"; cp "$standin" "$work/bare/SiUSBXp.dll"
cp "$bench" "$work/recorded/RecorderBench.exe"; cp "$standin" "$work/recorded/SiUSBXp.vendor.dll"
cp "$recorder" "$work/recorded/SiUSBXp.dll"
run() { (cd "$work/$1" && KIT_SIM_SCENARIO=../scenario.txt SIUSBXP_TRACE=trace.txt "$wine" RecorderBench.exe | tr -d '\r'); }
bare="$(run bare)"
recorded="$(run recorded)"
figure() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
lines="$(grep -c '^call \|^polls ' "$work/recorded/trace.txt")"
rm -f "$work/recorded/trace.txt" "$work/bare/trace.txt"
for kind in queue-poll queue-poll-lines; do
  b="$(figure $kind "$bare")" r="$(figure $kind "$recorded")"
  awk -v k="$kind" -v b="$b" -v r="$r" 'BEGIN {
    printf "%-17s bare %5.0f ns, through the recorder %5.0f ns: cost %.0f ns per call; goal: at most 2000 ns %s\n",
      k, b, r, r - b, r - b <= 2000 ? "(met)" : "(NOT met)" }'
done
echo "($lines lines traced; queue-poll: polls of one answer, folded; queue-poll-lines: every call a line)"
