# The build trees are the configure presets of CMakePresets.json (`cmake --list-presets` names
# them), each with a build preset and, where it has tests, a test preset of the same name: dev and
# ci in build/ (ci makes warnings errors), asan, tsan, portable and fuzz each in
# "<build>-<preset>". LOOMCAST_BUILD_DIR moves build/ and the trees beside it. Source this file;
# it sets `root` (the clone) and `build` (absolute). ccache is used when CMAKE_CXX_COMPILER_LAUNCHER
# (and CMAKE_C_COMPILER_LAUNCHER) say so when a tree is first configured.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${LOOMCAST_BUILD_DIR:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

# tree_dir PRESET: the folder of that preset's tree.
tree_dir() {
  case $1 in
    dev | ci) echo "$build" ;;
    *) echo "$build-$1" ;;
  esac
}

# tree_preset: the preset of build/ for this run: ci under CI=true, else dev.
tree_preset() {
  if [[ "${CI:-}" == true ]]; then echo ci; else echo dev; fi
}

# tree_cmake_build PRESET [OPTIONS...]: cmake --build through the tree's build preset; through its
# folder when LOOMCAST_BUILD_DIR moved the trees (a build preset builds only its own folder).
tree_cmake_build() {
  local preset=$1
  shift
  if [[ $build == "$root/build" ]]; then
    (cd "$root" && cmake --build --preset "$preset" "$@")
  else
    cmake --build "$(tree_dir "$preset")" "$@"
  fi
}

# tree_ctest PRESET [OPTIONS...]: runs ctest on the tree through its test preset (output of failed
# tests, all of a passed test's output), from the clone where the presets are.
tree_ctest() {
  local preset=$1
  shift
  (cd "$root" && ctest --preset "$preset" --test-dir "$(tree_dir "$preset")" "$@")
}

# tree_configure PRESET [CMAKE-OPTIONS...]: configures the tree (CMake's output only on a failure).
tree_configure() {
  local preset=$1 out
  shift
  if ! out=$(cd "$root" && cmake --preset "$preset" -B "$(tree_dir "$preset")" "$@" 2>&1); then
    printf '%s\n' "$out" >&2
    echo "trees: configuring the $preset tree failed" >&2
    return 1
  fi
}

# tree_build PRESET TARGET...: builds the targets; the compiler's warnings and errors show, ninja's
# progress lines do not.
tree_build() {
  local preset=$1
  shift
  tree_cmake_build "$preset" --target "$@" -j"$(nproc)" |
    { grep -Ev '^(\[[0-9]+/[0-9]+\] |ninja: (Entering|no work))' || true; }
  return "${PIPESTATUS[0]}"
}

# test_jobs: how many tests a ctest pass runs at once: two more than the processors. Most tests
# spend their time waiting (on the programs they start, fake adapters, timers), so a test at a time
# per processor leaves them idle: held to 2 processors, the 151 tests of the root pass took 341 s
# two at a time, 234 s three at a time and 187 s four at a time, each test about as long as before.
test_jobs() {
  echo $(($(nproc) + 2))
}

# sanitizer_cores HOOK WHAT: a sanitizer tree is one more build of part of the project, which on a
# small machine would double the run's time. With fewer than 4 processors (and LOOMCAST_SANITIZERS
# unset) says that WHAT did not run and exits 77, which scripts/test reports as skipped, never as
# passed.
sanitizer_cores() {
  if [[ $(nproc) -lt 4 && -z "${LOOMCAST_SANITIZERS:-}" ]]; then
    echo "$1: SKIPPED, $2 did not run: this machine has $(nproc) processors, fewer than 4" \
      "(LOOMCAST_SANITIZERS=1 runs them anyway)"
    exit 77
  fi
}
