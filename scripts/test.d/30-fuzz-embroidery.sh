#!/usr/bin/env bash
# Builds the libFuzzer targets of the DST, PES, JEF, SEW, EXP and INF readers, the design metadata
# and the PES, EXP and INF writers with clang, then runs each over its generated seed corpus plus a
# few seconds of fuzzing.
# (HUS, VP3 and VP4 have hooks of their own.) Exits non-zero when the build fails or a fuzzer finds
# a crash, leak, hang, memory blow-up or a broken reader promise.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${LOOMCAST_BUILD_DIR:-$root/build}-fuzz"
seconds="${LOOMCAST_EMB_FUZZ_SECONDS:-10}"
formats=(${LOOMCAST_EMB_FUZZ_FORMATS:-dst pes jef sew exp inf metadata writers})

cmake -S "$root" -B "$build" -G Ninja -DLOOMCAST_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for f in "${formats[@]}"; do targets+=("fuzz_embroidery_$f"); done
cmake --build "$build" --target "${targets[@]}" embroidery_fuzz_seeds >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/fuzz/embroidery/embroidery_fuzz_seeds" "$work/seeds"

for f in "${formats[@]}"; do
  mkdir -p "$work/corpus-$f" "$work/seeds/$f"
  # Crash files, if any, land in the work folder (and are printed in the log) rather than the tree.
  # A malloc of more than 64 MB from inputs of at most 64 KiB counts as out of proportion.
  if ! (cd "$work" && "$build/fuzz/embroidery/fuzz_embroidery_$f" -max_total_time="$seconds" \
        -max_len=65536 -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=64 -print_final_stats=1 \
        "corpus-$f" "seeds/$f") >"$work/log-$f" 2>&1; then
    tail -n 60 "$work/log-$f"
    echo "30-fuzz-embroidery: the $f fuzz target failed" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$work/log-$f" | sed "s/^/$f: /" || true
done
echo "30-fuzz-embroidery: clean"
