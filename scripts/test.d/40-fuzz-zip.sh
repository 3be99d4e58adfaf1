#!/usr/bin/env bash
# Builds the ZIP reader's libFuzzer target with clang and runs it briefly from generated seeds.
# Exits non-zero when the build fails or the fuzzer finds a crash, leak, hang or bad output size.
set -euo pipefail
source "$(dirname "$0")/../lib/fuzz.sh"
seconds="${LOOMCAST_ZIP_FUZZ_SECONDS:-20}"

fuzz_make fuzz_zip_reader zip_fuzz_seeds
"$fuzz_build/fuzz/zip/zip_fuzz_seeds" "$work/seeds"
fuzz_run 40-fuzz-zip zip "$fuzz_build/fuzz/zip/fuzz_zip_reader" corpus seeds \
  -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=2048
echo "40-fuzz-zip: clean"
