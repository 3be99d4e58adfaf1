#!/usr/bin/env bash
# Builds the HUS and VP3 readers' libFuzzer targets with clang and runs each briefly from generated
# seeds. Exits non-zero when the build fails or a fuzzer finds a crash, leak, hang or memory blow-up.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${LOOMCAST_BUILD_DIR:-$root/build}-fuzz"
seconds="${LOOMCAST_HUS_VP3_FUZZ_SECONDS:-15}"

cmake -S "$root" -B "$build" -G Ninja -DLOOMCAST_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_embroidery_hus fuzz_embroidery_vp3 embroidery_fuzz_seeds >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/fuzz/embroidery/embroidery_fuzz_seeds" "$work/seeds"

for format in hus vp3; do
  mkdir -p "$work/corpus-$format"
  # Crash files, if any, land in the work folder (and are printed in the log) rather than the tree.
  if ! (cd "$work" && "$build/fuzz/embroidery/fuzz_embroidery_$format" -max_total_time="$seconds" \
        -max_len=8192 -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 "corpus-$format" "seeds/$format") \
        >"$work/log-$format" 2>&1; then
    tail -n 60 "$work/log-$format"
    echo "43-fuzz-hus-vp3: the $format fuzz target failed" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$work/log-$format" || true
done
echo "43-fuzz-hus-vp3: clean"
