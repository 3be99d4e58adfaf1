#!/bin/sh
# scripts/check-catch-all over small stand-in clones: a catch (...) planted in the program's
# sources fails it (with and without spaces, in a header and a source file); one in the lifetime
# code (src/common/Async.*), in a comment or outside src does not; the clone itself passes.
# usage: catch_all_check.sh SOURCE_DIR
set -eu
src=$1
check="$src/scripts/check-catch-all"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A clone whose only catch-alls are allowed ones.
clean="$work/clean"
mkdir -p "$clean/src/common" "$clean/src/jobs" "$clean/tests"
printf 'void f()\n{\n    try {\n    } catch (...) {\n    }\n}\n' >"$clean/src/common/Async.h"
printf 'void g()\n{\n    try {\n    } catch(...) {\n    }\n}\n' >"$clean/src/common/Async.cpp"
printf '// No catch (...) here: the ending of bound work passes through.\nvoid h()\n{\n    try {\n    } catch (const std::exception &) {\n    }\n}\n' \
  >"$clean/src/jobs/Job.cpp"
printf 'void t()\n{\n    try {\n    } catch (...) {\n    }\n}\n' >"$clean/tests/helper.cpp"
sh_out=$(bash "$check" "$clean" 2>&1) || fail "a clone without a planted catch-all failed: $sh_out"

# Each plant on its own fails the check, which names the file and line.
n=0
for plant in 'catch (...)' 'catch(...)' 'catch ( ... )'; do
  for file in src/jobs/Planted.cpp src/jobs/Planted.h; do
    n=$((n + 1))
    clone="$work/planted$n"
    cp -r "$clean" "$clone"
    printf 'void p()\n{\n    try {\n    } %s {\n    }\n}\n' "$plant" >"$clone/$file"
    if out=$(bash "$check" "$clone" 2>&1); then
      fail "'$plant' in $file passed: $out"
    fi
    case $out in
      *"$file:4:"*) ;;
      *) fail "'$plant' in $file: the failure does not name the line: $out" ;;
    esac
  done
done

# The project itself.
out=$(bash "$check" "$src" 2>&1) || fail "the clone's own sources fail the check: $out"
echo "PASS: $n plants failed the check; the clean stand-in and the clone passed"
