# Shared by the fuzz hooks in scripts/test.d: build libFuzzer targets with clang into the fuzz
# tree ("<build>-fuzz") and run targets for a while, as many at once as there are processors. Source
# it; it sets `root`, `build`, `fuzz_build` and `work`.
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

# fuzz_add HOOK LABEL BINARY CORPUS SEEDS [libFuzzer options...]: queues a fuzz_run for fuzz_wait.
fuzz_queue=()
fuzz_add() {
  fuzz_queue+=("$(printf '%q ' "$@")")
}

# fuzz_wait: runs the queued fuzz_runs and prints what each printed, in the order they were queued;
# returns non-zero when any failed. A fuzzer uses one processor, so the runs go in as many lanes at
# once as there are processors, dealt out in turn: each target still fuzzes for all of its
# -max_total_time, and the hook takes a fraction of the time the same runs take one after another.
fuzz_wait() {
  local lanes lane i status=0
  lanes=$(nproc)
  for ((lane = 0; lane < lanes && lane < ${#fuzz_queue[@]}; lane++)); do
    (
      for ((i = lane; i < ${#fuzz_queue[@]}; i += lanes)); do
        eval "set -- ${fuzz_queue[$i]}"
        run_status=0
        fuzz_run "$@" >"$work/out-$i" 2>&1 || run_status=$?
        echo "$run_status" >"$work/status-$i"
      done
    ) &
  done
  wait
  for i in "${!fuzz_queue[@]}"; do
    cat "$work/out-$i"
    [[ $(cat "$work/status-$i" 2>/dev/null) == 0 ]] || status=1
  done
  fuzz_queue=()
  return "$status"
}
