#!/usr/bin/env bash
# Instructions per stitch of every reader (callgrind, warm decode), judged against the goals; then HUS
# beside DST on three small files (about 100, 380 and 650 stitches).
# Usage: bench/embroidery/callgrind.sh [--sizes N[,N...]] [build folder]
#   (needs valgrind: apt-get install valgrind; default sizes 10000,100000,1000000)
# A warm decode's count is the difference between 3 decodes and 1 decode of the same file, halved,
# so reading the file and the first decode's allocator set-up are left out.
#
# The peer figure is DST's: the simplest format, one fixed-size record per stitch. The simple formats
# (DST, PES, JEF, EXP, SEW, VP3) must decode in at most 25 instructions per stitch; HUS and VP4, which
# decompress or parse sections first, within 3 times DST's figure, on the small files too (where the
# instructions of a whole decode are shown beside). Exits 1 when a figure misses its goal.
set -euo pipefail
sizes=10000,100000,1000000
build=build
while [[ $# -gt 0 ]]; do
  case $1 in
  --sizes) sizes=$2; shift 2 ;;
  --sizes=*) sizes=${1#--sizes=}; shift ;;
  -h | --help) sed -n '2,5p' "$0"; exit 0 ;;
  *) build=$1; shift ;;
  esac
done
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
# Valgrind 3.19 gives up on the split debug information (-gsplit-dwarf) of our builds, so it runs a
# copy without it; the symbols stay, and the code is the same.
objcopy --strip-debug "$bench" "$dir/bench"
bench="$dir/bench"

# Instructions of `bench --decode FILE N`.
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" --decode "$1" "$2" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# One line of a table: the instructions per stitch of `file` (format `fmt`) judged against its
# goal, beside DST's figure in `dst` (set from DST's own line, which comes first); with `whole`
# set, also the instructions of the whole decode, and DST's line is the peer's only.
measure() {
  local fmt=$1 file=$2 whole=${3:-} stitches one three line
  stitches=$("$bench" --decode "$file" 1)
  one=$(count "$file" 1)
  three=$(count "$file" 3)
  line=$(awk -v f="$fmt" -v s="$stitches" -v a="$one" -v b="$three" -v d="$dst" -v w="$whole" 'BEGIN {
      dec = (b - a) / 2; ir = dec / (s > 0 ? s : 1)
      if (f == "dst") d = ir
      if (f == "hus" || f == "vp4") { goal = "<= 3x DST"; ok = ir <= 3 * d }
      else if (w != "") { goal = "(peer)"; ok = 1 }
      else { goal = "<= 25"; ok = ir <= 25 }
      whole = (w != "") ? sprintf(" %10d", dec) : ""
      result = (goal == "(peer)") ? "" : (ok ? "PASS" : "FAIL")
      printf "%-4s %9d%s %10.1f %7.2fx  %-14s %s|%.3f\n", f, s, whole, ir, (d > 0 ? ir / d : 0), goal, result, ir
    }')
  [[ $fmt == dst ]] && dst=${line##*|}
  line=${line%|*}
  [[ $line == *FAIL ]] && failed=1
  echo "$line"
}

echo "load average: $(cat /proc/loadavg)"
failed=0
for n in ${sizes//,/ }; do
  if [[ ! -f "$dir/$n.dst" ]]; then
    echo "callgrind.sh: no generated design of $n stitches (sizes: 10000, 100000, 1000000)" >&2
    exit 1
  fi
  echo
  printf '%-4s %9s %10s %8s  %-14s %s\n' fmt stitches Ir/stitch 'vs DST' goal result
  dst=0
  # DST first: it is the peer figure the others are compared with.
  for fmt in dst pes jef exp sew vp3 hus vp4; do
    measure "$fmt" "$dir/$n.$fmt"
  done
done

# Small files: a HUS file's fixed cost (three streams, each with its code tables) weighs most here.
echo
echo "small files (instructions per warm decode):"
printf '%-4s %9s %10s %10s %8s  %-14s %s\n' fmt stitches Ir/decode Ir/stitch 'vs DST' goal result
for i in 0 32 63; do
  dst=0
  for fmt in dst hus; do
    measure "$fmt" "$dir/small-$i.$fmt" whole
  done
done
exit $failed
