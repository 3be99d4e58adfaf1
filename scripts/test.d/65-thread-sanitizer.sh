#!/usr/bin/env bash
# Builds the tests of the threads the previews start themselves with ThreadSanitizer into the
# tsan tree ("<build>-tsan") and runs them: the thumbnailer's band threads and the PNG rows
# filtered on them (tst_previews_renderer, and tst_quicklook_thumbnailer, which runs the
# thumbnailer built so), with the preview cache and pattern view tests beside them. A data race
# stops the program and fails the run.
#
# Left out, and said so in the output: the tests whose threads are Qt's (QtConcurrent and thread
# pool hand-offs of the canvas, the preview service and window, the Quick Look page). Debian's Qt is
# not built with ThreadSanitizer, so the locks with which Qt hands work to its threads are invisible
# to it, and it reports every such hand-off as a race.
set -euo pipefail
source "$(dirname "$0")/../lib/trees.sh"
sanitizer_cores 65-thread-sanitizer "the preview threads' tests under ThreadSanitizer"
tsan=$(tree_dir tsan)

start=$SECONDS
tree_configure tsan
targets=(tst_previews_renderer tst_previews_cache tst_previews_patternview tst_quicklook_thumbnailer)
tree_build tsan "${targets[@]}"
built=$SECONDS
# What Qt and GLib allocate and free on their own threads (as QImage's conversions do) is not ours:
# the calls from their libraries are left out.
supp="$tsan/uninstrumented.supp"
for program in "${targets[@]}"; do
  ldd "$(find "$tsan/tests" -name "$program" -type f -executable | head -n 1)"
done | grep -oE 'lib(Qt6[A-Za-z]+\.so\.6|glib-2\.0\.so\.0)' | sort -u | sed 's/^/called_from_lib:/' >"$supp"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$supp"
export QT_QPA_PLATFORM=offscreen
# The thumbnailer's band threads whatever the load: left to the load, a busy machine (this run's
# own tests at once) starts none, and their races would go unseen.
export LOOMCAST_THUMBNAIL_THREADS=4
log="$tsan/thread-sanitizer.log"
pattern="^($(IFS='|'; echo "${targets[*]}"))\$"
if ! tree_ctest tsan -R "$pattern" -j"$(nproc)" >"$log" 2>&1; then
  tail -n 200 "$log"
  echo "65-thread-sanitizer: a test failed under ThreadSanitizer (whole log: $log)" >&2
  exit 1
fi
grep -E "% tests passed" "$log"
echo "65-thread-sanitizer: left out: tst_previews_patterncanvas, tst_previews_service, tst_previews_window," \
  "tst_quicklook_page (their threads are Qt's, whose locks ThreadSanitizer cannot see in Debian's Qt)"
echo "65-thread-sanitizer: clean (${targets[*]}; build $((built - start)) s, tests $((SECONDS - built)) s)"
