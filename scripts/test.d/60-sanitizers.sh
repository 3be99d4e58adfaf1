#!/usr/bin/env bash
# Builds the adapter client, device store, file browser and firmware update tests (the browser's
# and the firmware's long work runs in their jobs), the design metadata test and the tests of long
# work whose owner goes mid-flight (every test labelled longwork) with AddressSanitizer and
# UndefinedBehaviorSanitizer into the asan tree ("<build>-asan") and runs them: a use after free, a
# leak or undefined behaviour (which stops the program, it is never only reported) fails the run.
set -euo pipefail
source "$(dirname "$0")/../lib/trees.sh"
sanitizer_cores 60-sanitizers "the tests under AddressSanitizer and UndefinedBehaviorSanitizer"
asan=$(tree_dir asan)

folders=(adapter_api devices browser firmware)
targets=(print-client-id tst_app_long_work tst_app_browser_owner_gone tst_app_quit tst_common_bound_await tst_jobs)
for folder in "${folders[@]}"; do
  for src in "$root/tests/$folder"/tst_*.cpp; do
    stem=$(basename "$src" .cpp)
    targets+=("tst_${folder}_${stem#tst_}")
  done
done
# Header dates and counts of hostile design files.
targets+=(tst_embroidery_metadata)

start=$SECONDS
tree_configure asan
tree_build asan "${targets[@]}"
built=$SECONDS
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
log="$asan/sanitizers.log"
labels="$(IFS='|'; echo "${folders[*]}")|longwork"
if ! (tree_ctest asan -L "^($labels)\$" -j"$(nproc)" &&
  tree_ctest asan -R '^tst_embroidery_metadata$') >"$log" 2>&1; then
  tail -n 200 "$log"
  echo "60-sanitizers: a test failed under the sanitizers (whole log: $log)" >&2
  exit 1
fi
grep -E "tests passed" "$log"
# Which folders ran: a label that matched nothing would pass as well.
for folder in "${folders[@]}"; do
  count=$(grep -cE "^ *[0-9]+/[0-9]+ Test +#[0-9]+: tst_${folder}_" "$log" || true)
  if [[ $count -eq 0 ]]; then
    echo "60-sanitizers: no test of tests/$folder ran" >&2
    exit 1
  fi
  ran+=("$folder $count")
done
echo "60-sanitizers: ran $(IFS=,; echo "${ran[*]}" | sed 's/,/, /g') tests and the longwork ones"
echo "60-sanitizers: clean (build $((built - start)) s, tests $((SECONDS - built)) s)"
