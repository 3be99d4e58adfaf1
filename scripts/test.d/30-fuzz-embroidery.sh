#!/usr/bin/env bash
# Builds the libFuzzer targets of the DST, PES, JEF, SEW, EXP and INF readers, the design metadata
# and the PES, EXP and INF writers with clang, then runs each over its generated seed corpus plus a
# few seconds of fuzzing.
# (HUS, VP3 and VP4 have hooks of their own.) Exits non-zero when the build fails or a fuzzer finds
# a crash, leak, hang, memory blow-up or a broken reader promise.
set -euo pipefail
source "$(dirname "$0")/../lib/fuzz.sh"
seconds="${LOOMCAST_EMB_FUZZ_SECONDS:-10}"
formats=(${LOOMCAST_EMB_FUZZ_FORMATS:-dst pes jef sew exp inf metadata writers})

targets=()
for f in "${formats[@]}"; do targets+=("fuzz_embroidery_$f"); done
fuzz_make "${targets[@]}" embroidery_fuzz_seeds
"$fuzz_build/fuzz/embroidery/embroidery_fuzz_seeds" "$work/seeds"
for f in "${formats[@]}"; do
  # A malloc of more than 64 MB from inputs of at most 64 KiB counts as out of proportion.
  fuzz_add 30-fuzz-embroidery "$f" "$fuzz_build/fuzz/embroidery/fuzz_embroidery_$f" "corpus-$f" "seeds/$f" \
    -max_total_time="$seconds" -max_len=65536 -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=64
done
fuzz_wait
echo "30-fuzz-embroidery: clean"
