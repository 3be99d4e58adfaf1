#!/usr/bin/env bash
# Builds the VP4 reader's libFuzzer target with clang and runs it briefly from generated seeds.
# The target itself stops on a design with coordinates that are not finite or with far more
# stitches or colours than its input can account for. Exits non-zero when the build fails or the
# fuzzer finds a crash, leak, hang, memory blow-up or broken promise.
set -euo pipefail
source "$(dirname "$0")/../lib/fuzz.sh"
seconds="${LOOMCAST_VP4_FUZZ_SECONDS:-20}"

fuzz_make fuzz_embroidery_vp4 embroidery_fuzz_seeds
"$fuzz_build/fuzz/embroidery/embroidery_fuzz_seeds" "$work/seeds"
# A malloc of more than 64 MB from inputs of at most 8 KiB counts as out of proportion.
fuzz_run 42-fuzz-vp4 vp4 "$fuzz_build/fuzz/embroidery/fuzz_embroidery_vp4" corpus seeds/vp4 \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=64
echo "42-fuzz-vp4: clean"
