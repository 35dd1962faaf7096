#!/usr/bin/env bash
# Configures the tree with BUILD_TESTING=OFF in a new build directory, with
# GoogleTest and the pkg-config modules (libvterm) made impossible to find,
# and builds the two programs and the kit's libraries: a packager needs none
# of the test libraries.
# Usage: build_without_tests.sh SOURCE_DIR CXX_COMPILER
set -euo pipefail
source=$1
compiler=$2
work=$(mktemp -d /tmp/tamix-notests.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A REQUIRED find_package of a disabled package is an error, and pkg-config
# finds no module in an empty directory: either fails the configure when a
# test library is looked for.
if ! PKG_CONFIG_LIBDIR=$work/no-modules PKG_CONFIG_PATH= \
  cmake -S "$source" -B "$work/build" -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DTAMIX_WERROR=ON \
  >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  fail "configure with BUILD_TESTING=OFF"
else
  grep -qiE '^(GTest|GTEST|VTERM|benchmark)' "$work/build/CMakeCache.txt" &&
    fail "a test library was looked for: $(grep -iE '^(GTest|GTEST|VTERM|benchmark)' "$work/build/CMakeCache.txt")"
  [ -e "$work/build/CTestTestfile.cmake" ] && fail "tests were configured"
  if ! cmake --build "$work/build" -j "$(nproc 2>/dev/null || echo 2)" >"$work/build.log" 2>&1; then
    tail -40 "$work/build.log" >&2
    fail "build with BUILD_TESTING=OFF"
  fi
  for program in tamix tamix-tool; do
    [ -x "$work/build/$program" ] || fail "$program was not built"
  done
  for library in libtamixkit.so.0 libtamixkit.a; do
    [ -f "$work/build/$library" ] || fail "$library was not built"
  done
  [ "$("$work/build/tamix-tool" --version)" = "$("$work/build/tamix" --version)" ] || fail "--version differs"
  for target in tamix_testing platform_tests e2e_tests output_path_bench; do
    grep -q "^$target:" <(cmake --build "$work/build" --target help 2>/dev/null | sed 's/^\.\.\. //;s/ .*//;s/$/:/') &&
      fail "target $target is configured"
  done
fi
[ "$failures" -eq 0 ] && echo "OK: tamix, tamix-tool and the kit build without the test libraries"
exit $((failures > 0))
