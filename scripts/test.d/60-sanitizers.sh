#!/usr/bin/env bash
# Builds the adapter client and device store tests, the design metadata test and the tests of
# long work whose owner goes mid-flight (every test labelled longwork) with AddressSanitizer and
# UndefinedBehaviorSanitizer into "<build>-asan" and runs them: a use after free, a leak or
# undefined behaviour (which stops the program, it is never only reported) fails the run.
set -euo pipefail
# A second build of two test folders: on a small machine it would double the run's time. A skip
# exits 77, which scripts/test reports as skipped, never as passed.
if [[ $(nproc) -lt 4 && -z "${LOOMCAST_SANITIZERS:-}" ]]; then
  echo "60-sanitizers: SKIPPED, the tests under AddressSanitizer and UndefinedBehaviorSanitizer did not run:" \
    "this machine has $(nproc) processors, fewer than 4 (LOOMCAST_SANITIZERS=1 runs them anyway)"
  exit 77
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${LOOMCAST_BUILD_DIR:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
asan="$build-asan"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

targets=(print-client-id tst_app_long_work tst_app_browser_owner_gone tst_common_bound_await)
for src in "$root"/tests/adapter_api/tst_*.cpp "$root"/tests/devices/tst_*.cpp; do
  folder=$(basename "$(dirname "$src")")
  stem=$(basename "$src" .cpp)
  targets+=("tst_${folder}_${stem#tst_}")
done
# Header dates and counts of hostile design files.
targets+=(tst_embroidery_metadata)

start=$SECONDS
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$asan" --target "${targets[@]}" -j"$(nproc)" | grep -E "warning|error" || true
built=$SECONDS
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
log="$asan/sanitizers.log"
if ! (cd "$asan" && ctest -L "adapter_api|devices|longwork" --output-on-failure -j"$(nproc)" &&
  ctest -R '^tst_embroidery_metadata$' --output-on-failure) >"$log" 2>&1; then
  tail -n 200 "$log"
  echo "60-sanitizers: a test failed under the sanitizers (whole log: $log)" >&2
  exit 1
fi
grep -E "tests passed" "$log"
echo "60-sanitizers: clean (build $((built - start)) s, tests $((SECONDS - built)) s)"
