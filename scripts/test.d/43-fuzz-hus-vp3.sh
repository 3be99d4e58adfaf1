#!/usr/bin/env bash
# Builds the HUS and VP3 readers' libFuzzer targets with clang and runs each briefly from generated
# seeds. Exits non-zero when the build fails or a fuzzer finds a crash, leak, hang or memory blow-up.
set -euo pipefail
source "$(dirname "$0")/../lib/fuzz.sh"
seconds="${LOOMCAST_HUS_VP3_FUZZ_SECONDS:-15}"

fuzz_make fuzz_embroidery_hus fuzz_embroidery_vp3 embroidery_fuzz_seeds
"$fuzz_build/fuzz/embroidery/embroidery_fuzz_seeds" "$work/seeds"
for format in hus vp3; do
  fuzz_add 43-fuzz-hus-vp3 "$format" "$fuzz_build/fuzz/embroidery/fuzz_embroidery_$format" "corpus-$format" \
    "seeds/$format" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=1024
done
fuzz_wait
echo "43-fuzz-hus-vp3: clean"
