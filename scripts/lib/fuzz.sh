# Shared by the fuzz hooks in scripts/test.d: build libFuzzer targets with clang into the fuzz
# tree ("<build>-fuzz") and run one target for a while. Source it; it sets `root`, `build`,
# `fuzz_build` and `work`.
source "$(dirname "${BASH_SOURCE[0]}")/trees.sh"
fuzz_build=$(tree_dir fuzz)
work=$(mktemp -d)
# Any sanitizer report ends the run as a failure (the build also makes undefined behaviour fatal).
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
trap 'rm -rf "$work"' EXIT

# fuzz_make TARGET...: configures the clang build and builds the targets. The compiler's
# warnings and errors show; ninja's progress lines do not.
fuzz_make() {
  tree_configure fuzz
  tree_build fuzz "$@"
}

# fuzz_run HOOK LABEL BINARY CORPUS SEEDS [libFuzzer options...]: fuzzes from the seeds into the
# corpus (both under $work). Crash files, if any, land in $work (and are printed), not the tree.
# Prints the run counts; on a failure prints the log's end and returns non-zero.
fuzz_run() {
  local hook=$1 label=$2 binary=$3 corpus=$4 seeds=$5
  shift 5
  mkdir -p "$work/$corpus" "$work/$seeds"
  if ! (cd "$work" && "$binary" -print_final_stats=1 "$@" "$corpus" "$seeds") >"$work/log-$label" 2>&1; then
    tail -n 60 "$work/log-$label"
    echo "$hook: the $label fuzz target failed" >&2
    return 1
  fi
  grep -E '^stat::number_of_executed_units' "$work/log-$label" | sed "s/^/$label: /" || true
}
