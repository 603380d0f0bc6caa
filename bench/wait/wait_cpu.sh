#!/usr/bin/env bash
# wait_cpu.sh WIN32_BUILD WORKDIR [BRANNIC_EXE...]: how much processor time
# Brannic's reply wait costs. Each program given (default: the build's
# Brannic.exe) runs a whole update of the 1 MiB sample image under Wine
# against the stand-in with a device whose replies take 1 ms, one after the
# other in one Wine session. Prints, for each, the wall time from the Update
# Firmware command to the success box, the program's processor time (user and
# system, from /proc) over the same span, their ratio beside its goal (at
# most 10 %), and, for every program after the first, its wall time over the
# first one's (the goal: within 2 %, so the first named is the one to compare
# with). Exit status 0 when every update succeeded.
set -u
[ $# -ge 2 ] || { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
build="$(cd "$1" && pwd)"; out="$2"; shift 2
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build/Brannic.exe")
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$out" && out="$(cd "$out" && pwd)"
export E2E_ROOT="$out/run" DRIVER="$build/e2e/driver.exe" SIUSBXP="$build/sim/SiUSBXp.dll"
. "$here/../../tests/e2e/lib.sh"
[ -f "$E2E_PREFIX/system.reg" ] || make_prefix >/dev/null || exit 1

# Processor time of a process in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }

hz="$(getconf CLK_TCK)"
first_wall=""
status=0
i=0
for exe in "${programs[@]}"; do
  i=$((i + 1))
  new_workdir "$E2E_ROOT/update-$i"
  start_session || { echo "no session"; exit 1; }
  echo "device serial=ZQ01 erase-ms=1000 latency-us=1000" >"$work/scenario.txt"
  cp "$build/ZQ_201201222012.bin" "$work/"
  mkdir -p "$out/programs/$i" && cp "$exe" "$out/programs/$i/Brannic.exe"
  start_program "$out/programs/$i/Brannic.exe" Brannic >/dev/null
  drive threads >/dev/null || { status=1; end_session; continue; }
  pid="$program_pid"  # wine runs the program in the process it was started as
  before="$(cpu_ticks "$pid")"
  t0="$(now_ms)"
  E2E_TIMEOUT=600 drive command=110 >/dev/null || { status=1; end_session; continue; }
  E2E_TIMEOUT=600 expect_box " " "FLASH update ok " OK >/dev/null || { echo "$exe: no success box"; status=1; end_session; continue; }
  t1="$(now_ms)"
  after="$(cpu_ticks "$pid")"
  drive press=OK gone >/dev/null
  expect_exit 0 >/dev/null || status=1
  end_session
  awk -v exe="$exe" -v wall="$((t1 - t0))" -v cpu="$(( (after - before) * 1000 / hz ))" -v first="$first_wall" 'BEGIN {
    ratio = cpu / wall
    printf "%s\n  wall %.1f s, processor %.1f s: %.1f %% of the wall time; goal: at most 10 %% %s\n",
      exe, wall / 1000, cpu / 1000, 100 * ratio, ratio <= 0.10 ? "(met)" : "(NOT met)"
    if (first != "")
      printf "  wall time %.3f of the first program'"'"'s (%+.1f %%); goal: within 2 %% %s\n",
        wall / first, 100 * (wall / first - 1), (wall / first <= 1.02 && wall / first >= 0.98) ? "(met)" : "(NOT met)"
  }'
  [ -n "$first_wall" ] || first_wall="$((t1 - t0))"
done
exit $status
