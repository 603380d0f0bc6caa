# Sourced by record.sh and field_goals.sh: the machine loaded by a parallel
# build, as a busy technician's PC is. load_start DIR configures a scratch
# native tree in DIR and builds it with -j8, cleans it and builds it again,
# in a process group of its own, until load_stop ends that group.
load_pid=""
load_start() {
  local dir="$1" root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$dir.log" 2>&1 ||
    { echo "cannot configure the load's build tree (see $dir.log)" >&2; return 1; }
  setsid bash -c 'while :; do cmake --build "$1" -j8; cmake --build "$1" --target clean; done' _ "$dir" \
    >>"$dir.log" 2>&1 &
  load_pid=$!
  sleep 5
}
load_stop() {
  [ -n "$load_pid" ] || return 0
  kill -- "-$load_pid" 2>/dev/null
  wait "$load_pid" 2>/dev/null
  load_pid=""
}
