#!/bin/sh
# scripts/install and scripts/build with the project's presets, over a stand-in project whose
# programs are plain files (nothing to compile), in a copy of the scripts made in a temporary
# folder; every install is staged (--destdir), none touches the system.
#  - after `--prefix /opt/...`, a plain install goes under /usr/local again (the prefix does not
#    stick in the build folder's cache);
#  - a relative --destdir is taken from the folder the command was typed in, not the clone.
# usage: install_prefix.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
clone="$work/clone"
mkdir -p "$clone/scripts/lib" "$work/typed"
cp "$src/CMakePresets.json" "$clone/"
cp "$src/scripts/install" "$src/scripts/build" "$clone/scripts/"
cp "$src/scripts/lib/trees.sh" "$src/scripts/lib/program-targets" "$clone/scripts/lib/"
printf '#!/bin/sh\nexit 0\n' >"$clone/scripts/install-deps"
chmod +x "$clone/scripts/install-deps"
cat >"$clone/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(InstallStandIn NONE)
file(WRITE ${CMAKE_BINARY_DIR}/program "#!/bin/sh\n")
include(${CMAKE_SOURCE_DIR}/scripts/lib/program-targets.cmake)
foreach(_program ${LOOMCAST_PROGRAM_TARGETS})
  add_custom_target(${_program})
  install(PROGRAMS ${CMAKE_BINARY_DIR}/program DESTINATION bin RENAME ${_program})
endforeach()
CMAKE
# The program list as CMake reads it.
sed -n 's/^LOOMCAST_PROGRAM_TARGETS="\(.*\)"$/set(LOOMCAST_PROGRAM_TARGETS \1)/p' \
  "$src/scripts/lib/program-targets" >"$clone/scripts/lib/program-targets.cmake"
unset PREFIX DESTDIR LOOMCAST_BUILD_DIR

(cd "$work/typed" && "$clone/scripts/install" --prefix /opt/loomcast-probe --destdir staged-prefix) \
  >"$work/prefix.out" 2>&1 || { cat "$work/prefix.out"; fail "the prefix install failed"; }
[ -x "$work/typed/staged-prefix/opt/loomcast-probe/bin/loomcast" ] ||
  { cat "$work/prefix.out"; fail "the prefix install did not land below the relative staging root where it was typed"; }
[ ! -e "$clone/staged-prefix" ] || fail "the relative staging root was made in the clone"
echo "PASS: --prefix /opt/loomcast-probe --destdir staged-prefix: below $work/typed/staged-prefix"

(cd "$work/typed" && "$clone/scripts/install" --destdir "$work/staged-plain") >"$work/plain.out" 2>&1 ||
  { cat "$work/plain.out"; fail "the plain install failed"; }
[ -x "$work/staged-plain/usr/local/bin/loomcast" ] ||
  { cat "$work/plain.out"; fail "the plain install after a prefix install is not under /usr/local"; }
[ ! -e "$work/staged-plain/opt" ] || fail "the plain install after a prefix install still used the prefix"
grep -q "installing for /usr/local into the staging root" "$work/plain.out" || fail "the plain install named another prefix"
echo "PASS: a plain install after the prefix install goes under /usr/local"
