#!/usr/bin/env bash
# Builds the design readers and the thumbnails' PNG writer with their portable code in place of
# their SSE2 code into the portable tree ("<build>-portable") and runs the embroidery tests and the
# renderer test there: on x86-64 the portable code is otherwise never compiled. The readers must decode every design
# exactly as the SSE2 code does; the PNG writer must unpremultiply every pixel as Qt's own portable
# conversion does. Only the format library, the renderer, their test helpers and these tests are
# built (no benchmarks, nothing with a screen).
set -euo pipefail
source "$(dirname "$0")/../lib/trees.sh"
portable=$(tree_dir portable)

targets=(embdump)
for src in "$root"/tests/embroidery/tst_*.cpp; do
  stem=$(basename "$src" .cpp)
  targets+=("tst_embroidery_${stem#tst_}")
done
# The PNG writer's unpremultiplying (the thumbnailer's and the renderer's pictures).
targets+=(tst_previews_renderer)

start=$SECONDS
tree_configure portable
tree_build portable "${targets[@]}"
# The switch must have reached the library: its SSE2 code would pass these tests as well.
if ! grep -q -- "-DLOOMCAST_EMBROIDERY_PORTABLE" "$portable/compile_commands.json"; then
  echo "45-embroidery-portable: the build does not define LOOMCAST_EMBROIDERY_PORTABLE" >&2
  exit 1
fi
built=$SECONDS
log="$portable/embroidery-portable.log"
if ! (tree_ctest portable -L embroidery -j"$(nproc)" &&
  tree_ctest portable -R '^tst_previews_renderer$' -V) >"$log" 2>&1; then
  tail -n 200 "$log"
  echo "45-embroidery-portable: a test failed with the portable code (whole log: $log)" >&2
  exit 1
fi
grep -E "% tests passed" "$log"
# Which unpremultiplying the renderer test checked: the portable code, or the switch did not reach it.
if ! grep -q "unpremultiplying with the portable code" "$log"; then
  echo "45-embroidery-portable: the PNG writer was not built with its portable code" >&2
  exit 1
fi
echo "45-embroidery-portable: PNG writer: unpremultiplying with the portable code, $(grep -cE '^[0-9]+: PASS' "$log") renderer checks passed"
echo "45-embroidery-portable: clean (build $((built - start)) s, tests $((SECONDS - built)) s)"
