#!/usr/bin/env bash
# trace_size.sh WIN32_BUILD WORKDIR: how large the recorder's trace of a whole
# Brannic update grows against a device whose replies take 1 ms, as a real
# bridge's do, where the program polls the receive queue in a tight loop.
# Records the update of the 1 MiB sample image under Wine (record.sh of
# tests/recordings), then prints the measured size beside its goal (at most
# 16 MB) and, from the bytes each 32-byte page program took, the size a
# 16 MiB image would come to beside the trace's cap of 256 MiB.
set -u
build="$1"; work="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/../../tests/recordings/record.sh" "$build" "$work" brannic-1m-1ms || { echo "trace_size: the update was not recorded"; exit 1; }
trace="$work/brannic-1m-1ms.txt"
awk -v image=1048581 '
  /^call / { calls++; bytes_line = length($0) + 1 }
  /^polls / { calls += $2; polls_lines++ }
  { size += length($0) + 1 }
  / WriteDevice .* bytes=....E702/ { programs++ }
  END {
    # Everything but the page programs is the same whatever the image size.
    per_program = size / programs
    projected = per_program * (16 * 1048576 / 32)
    printf "calls recorded:        %d in %d lines (%d polls lines)\n", calls, NR, polls_lines
    printf "1 MiB update:          %.2f MB trace (%d bytes, %.0f bytes per page program); goal: at most 16 MB %s\n",
      size / 1e6, size, per_program, size <= 16e6 ? "(met)" : "(NOT met)"
    printf "16 MiB update, by it:  %.1f MiB; goal: under the cap of 256 MiB %s\n",
      projected / 1048576, projected < 256 * 1048576 ? "(met)" : "(NOT met)"
    exit !(size <= 16e6 && projected < 256 * 1048576)
  }' "$trace"
