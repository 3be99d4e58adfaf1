#!/usr/bin/env bash
# Instructions per stitch of every reader (callgrind, warm decode) at 10k, 100k and 1M stitches.
# Usage: bench/embroidery/callgrind.sh [build folder]   (needs valgrind: apt-get install valgrind)
# A warm decode's count is the difference between 3 decodes and 1 decode of the same file, halved,
# so reading the file and the first decode's allocator set-up are left out.
set -euo pipefail
build=${1:-build}
bench="$build/bench/embroidery/bench_embroidery_decode"
if ! command -v valgrind >/dev/null; then
  echo "callgrind.sh: valgrind is not installed; get it with: apt-get install valgrind" >&2
  exit 1
fi
if [[ ! -x "$bench" ]]; then
  echo "callgrind.sh: $bench is missing (build the benchmarks: scripts/build)" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bench" --write "$dir"

# Instructions of `bench --decode FILE N`.
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" --decode "$1" "$2" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

printf '%-4s %9s %10s\n' fmt stitches Ir/stitch
for n in 10000 100000 1000000; do
  for fmt in dst pes jef exp sew hus vp3 vp4; do
    file="$dir/$n.$fmt"
    stitches=$("$bench" --decode "$file" 1)
    one=$(count "$file" 1)
    three=$(count "$file" 3)
    awk -v f="$fmt" -v s="$stitches" -v a="$one" -v b="$three" \
      'BEGIN { printf "%-4s %9d %10.1f\n", f, s, (b - a) / 2 / (s > 0 ? s : 1) }'
  done
done
