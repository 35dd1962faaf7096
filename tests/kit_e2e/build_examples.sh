#!/usr/bin/env bash
# Installs a build into a fresh prefix under WORK_DIR and builds the example
# door from the installed examples twice, as a door author would: with its
# Makefile through pkg-config, and as a CMake project of its own that finds
# the kit's package. The end-to-end tests run both builds; this script
# leaves them, and the library directory they load the kit from, in:
#   WORK_DIR/make/hello_door
#   WORK_DIR/cmake-build/hello_door
#   WORK_DIR/wrapper/wrapper_door   (a door written with the C++ wrapper)
#   WORK_DIR/libdir
# Usage: build_examples.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1
source=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

before=$(git -C "$source" status --porcelain 2>/dev/null || true)
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed:
$(cat "$work/install.log")"

examples=$(find "$prefix/share/doc/libtamixkit-dev" -type d -name examples -print -quit 2>/dev/null || true)
[ -n "$examples" ] || fail "no examples directory installed under $prefix/share/doc/libtamixkit-dev"
pc=$(find "$prefix" -name tamixkit.pc -print -quit)
[ -n "$pc" ] || fail "no tamixkit.pc installed under $prefix"
library=$(find "$prefix" -name 'libtamixkit.so.0' -print -quit)
[ -n "$library" ] || fail "no libtamixkit.so.0 installed under $prefix"
dirname "$library" >"$work/libdir"

# The Makefile, with pkg-config looking at the prefix only.
cp -r "$examples" "$work/make"
rm -f "$work/make/hello_door"
if ! (cd "$work/make" && PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_LIBDIR=$(dirname "$pc") make) \
  >"$work/make.log" 2>&1; then
  fail "make failed:
$(cat "$work/make.log")"
fi
grep -q -- '-Wall' "$work/make.log" || fail "make did not compile with the Makefile's warnings"

# The CMake project, finding the package in the prefix.
cp -r "$examples" "$work/cmake-src"
if ! { cmake -S "$work/cmake-src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build "$work/cmake-build"; } >"$work/cmake.log" 2>&1; then
  fail "the CMake project failed:
$(cat "$work/cmake.log")"
fi

# A door written with the C++ wrapper, from the installed header.
mkdir -p "$work/wrapper"
# shellcheck disable=SC2046
if ! c++ -std=c++17 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror -o "$work/wrapper/wrapper_door" \
  "$source/tests/kit_e2e/wrapper_door.cpp" $(PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_LIBDIR=$(dirname "$pc") \
  pkg-config --cflags --libs tamixkit) >"$work/wrapper.log" 2>&1; then
  fail "the C++ wrapper's door does not build:
$(cat "$work/wrapper.log")"
fi

# The doors load the installed library, not one of the build tree.
for door in "$work/make/hello_door" "$work/cmake-build/hello_door" "$work/wrapper/wrapper_door"; do
  [ -x "$door" ] || fail "$door was not built"
  loaded=$(LD_LIBRARY_PATH=$(cat "$work/libdir") ldd "$door" | awk '$1 ~ /^libtamixkit/ {print $3}')
  [ "$(realpath -m "$loaded")" = "$(realpath "$library")" ] || fail "$door loads '$loaded', not $library"
done

after=$(git -C "$source" status --porcelain 2>/dev/null || true)
[ "$before" = "$after" ] || fail "installing and building the examples changed the source tree:
$(diff <(echo "$before") <(echo "$after"))"
echo "built the example door twice and the C++ wrapper's door against $prefix"
