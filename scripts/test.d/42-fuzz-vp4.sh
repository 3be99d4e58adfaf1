#!/usr/bin/env bash
# Builds the VP4 reader's libFuzzer target with clang and runs it briefly from generated seeds.
# The target itself stops on a design with coordinates that are not finite or with far more
# stitches or colours than its input can account for. Exits non-zero when the build fails or the
# fuzzer finds a crash, leak, hang, memory blow-up or broken promise.
#
# The target is compiled here from the VP4 reader's own sources only, so neither the other
# formats' sources nor what clang makes of them can keep it from running; the seeds come from the
# test builder, linked against the libraries of the main build that scripts/test made before.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
main="${LOOMCAST_BUILD_DIR:-$root/build}"
seconds="${LOOMCAST_VP4_FUZZ_SECONDS:-20}"
emb="$root/src/embroidery"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clang++ -std=c++2b -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -g -O1 -I "$root/src" \
  "$root/fuzz/embroidery/fuzz_vp4.cpp" "$emb/Vp4Reader.cpp" "$emb/Vp4Sections.cpp" "$emb/Vp4Edo.cpp" \
  "$emb/EmbPattern.cpp" "$emb/ByteCursor.cpp" \
  -o "$work/fuzz_vp4"
c++ -std=c++23 -O1 -I "$root/src" -I "$root/tests" "$root/fuzz/embroidery/make_seeds.cpp" \
  "$main/tests/support/embroidery/libloomcast_embroidery_testsupport.a" \
  "$main/src/embroidery/libloomcast_embroidery.a" -o "$work/make_seeds"
"$work/make_seeds" "$work/seeds"
mkdir -p "$work/corpus" "$work/seeds/vp4"

# Crash files, if any, land in the work folder (and are printed in the log) rather than the tree.
# A malloc of more than 64 MB from inputs of at most 8 KiB counts as out of proportion.
if ! (cd "$work" && ./fuzz_vp4 -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=1024 \
      -malloc_limit_mb=64 -print_final_stats=1 corpus seeds/vp4) >"$work/log" 2>&1; then
  tail -n 60 "$work/log"
  echo "42-fuzz-vp4: the VP4 reader fuzz target failed" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' "$work/log" || true
echo "42-fuzz-vp4: clean"
