#!/usr/bin/env bash
# Builds the VP4 reader's libFuzzer target with clang and runs it briefly from generated seeds.
# The target itself stops on a design with coordinates that are not finite or with far more
# stitches than its input can account for. Exits non-zero when the build fails or the fuzzer
# finds a crash, leak, hang or broken promise.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${LOOMCAST_BUILD_DIR:-$root/build}-fuzz"
seconds="${LOOMCAST_VP4_FUZZ_SECONDS:-20}"

cmake -S "$root" -B "$build" -G Ninja -DLOOMCAST_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_embroidery_vp4 embroidery_fuzz_seeds >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
"$build/fuzz/embroidery/embroidery_fuzz_seeds" "$work/seeds"

# Crash files, if any, land in the work folder (and are printed in the log) rather than the tree.
if ! (cd "$work" && "$build/fuzz/embroidery/fuzz_embroidery_vp4" -max_total_time="$seconds" -max_len=8192 \
      -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 corpus seeds/vp4) >"$work/log" 2>&1; then
  tail -n 60 "$work/log"
  echo "42-fuzz-vp4: the VP4 reader fuzz target failed" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' "$work/log" || true
echo "42-fuzz-vp4: clean"
