#!/usr/bin/env bash
# Extracts the payload of a 256 MiB image container (a sparse file, so only the copy costs disk)
# and fails when the peak resident memory grows by more than 64 MiB: the copy must stream.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${LOOMCAST_BUILD_DIR:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bench="$build/bench/flashing/bench_flashing_extract"
if [[ ! -x "$bench" ]]; then
  echo "50-flashing-extract-memory: $bench is missing (benchmarks not built?)" >&2
  exit 1
fi
"$bench" --check "$build"
echo "50-flashing-extract-memory: clean"
