#!/usr/bin/env bash
# recorder_bench.sh WINE BENCH_EXE STANDIN RECORDER WORKDIR: the cost per call
# of the recording SiUSBXp.dll over the bare stand-in, measured in one run:
# the same program polls the receive queue 200000 times in five rounds, first
# against the stand-in alone, then through the recorder writing its trace.
set -eu
wine="$1"; bench="$2"; standin="$3"; recorder="$4"; work="$5"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
rm -rf "$work/bare" "$work/recorded"; mkdir -p "$work/bare" "$work/recorded"
printf '%s\n' "device latency-us=1000000000" >"$work/scenario.txt"
cp "$bench" "$work/bare/RecorderBench.exe"; cp "$standin" "$work/bare/SiUSBXp.dll"
cp "$bench" "$work/recorded/RecorderBench.exe"; cp "$standin" "$work/recorded/SiUSBXp.vendor.dll"
cp "$recorder" "$work/recorded/SiUSBXp.dll"
bare="$(cd "$work/bare" && KIT_SIM_SCENARIO=../scenario.txt "$wine" RecorderBench.exe | tr -d '\r' | awk '{ print $2 }')"
recorded="$(cd "$work/recorded" && KIT_SIM_SCENARIO=../scenario.txt SIUSBXP_TRACE=trace.txt "$wine" RecorderBench.exe |
  tr -d '\r' | awk '{ print $2 }')"
lines="$(grep -c '^call ' "$work/recorded/trace.txt")"
rm -f "$work/recorded/trace.txt"
echo "bare stand-in:       $bare ns per queue poll"
echo "through the recorder: $recorded ns per queue poll ($lines lines traced)"
awk -v b="$bare" -v r="$recorded" 'BEGIN { printf "recorder cost:        %.0f ns per call (%.2fx); goal: at most 2000 ns\n", r - b, r / b }'
