#!/usr/bin/env bash
# Checks the names the kit's shared library exports: only the tk_ calls,
# each under the version node TAMIXKIT_0 (a C++ name of the layers, an
# inline function or a template instantiation that leaks fails), every
# TK_API function the header declares among them, and exactly the names of
# the runtime package's symbols file. The checker is first shown to catch a
# leaked C++ name and a declared call that is not exported, on two small
# libraries of its own.
# Usage: exported_names_test.sh LIBRARY HEADER SYMBOLS_FILE CXX_COMPILER
set -euo pipefail
library=$1
header=$2
symbols_file=$3
compiler=$4
work=$(mktemp -d /tmp/tamix-names.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The functions a header declares with TK_API, one a line, sorted.
declared_calls() {
  sed -n 's/^TK_API[^(]*[^A-Za-z0-9_]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$1" | LC_ALL=C sort -u
}

# Prints what is wrong with the names LIBRARY exports against the calls
# HEADER declares; prints nothing when all is well.
check_exports() {
  local lib=$1 hdr=$2 exported calls
  # "TYPE NAME@@VERSION" for every defined dynamic symbol.
  exported=$(nm -D --defined-only "$lib" | awk '{print $(NF-1), $NF}')
  awk '
    $1 == "A" && $2 == "TAMIXKIT_0" { next }             # the version node itself
    $1 == "T" && $2 ~ /^tk_[a-z0-9_]+@@TAMIXKIT_0$/ { next }
    { print "exports " $2 " (" $1 ")" }' <<<"$exported"
  calls=$(declared_calls "$hdr")
  [ -n "$calls" ] || { echo "no TK_API declaration found in $hdr"; return; }
  local names
  names=$(awk '$2 ~ /@@TAMIXKIT_0$/ {sub(/@@.*/, "", $2); print $2}' <<<"$exported" | LC_ALL=C sort -u)
  comm -23 <(echo "$calls") <(echo "$names") | sed 's/^/does not export the declared /'
  comm -13 <(echo "$calls") <(echo "$names") | sed 's/^/exports a call the header does not declare: /'
}

# The checker on libraries that are wrong in a known way: one without the
# version script (its C++ helper and the std:: instantiation it uses leak),
# one that lacks a declared call.
cat >"$work/api.h" <<'EOF'
#define TK_API __attribute__((visibility("default")))
TK_API int tk_first(int value);
TK_API int tk_second(void);
EOF
cat >"$work/api.cpp" <<'EOF'
#include <string>
#include <vector>
namespace kit { std::vector<std::string> names() { return {"a", "b"}; } }
extern "C" __attribute__((visibility("default"))) int tk_first(int value) {
    return value + static_cast<int>(kit::names().size());
}
EOF
printf 'TAMIXKIT_0 { global: tk_*; local: *; };\n' >"$work/api.map"
"$compiler" -shared -fPIC -o "$work/leaky.so" "$work/api.cpp"
"$compiler" -shared -fPIC -fvisibility=hidden -Wl,--version-script="$work/api.map" -o "$work/short.so" \
  "$work/api.cpp"
leaky=$(check_exports "$work/leaky.so" "$work/api.h")
grep -q 'exports _ZN3kit5namesB5cxx11Ev' <<<"$leaky" || fail "the checker let a leaked C++ name pass:
$leaky"
grep -q 'exports tk_first ' <<<"$leaky" || fail "the checker let an unversioned tk_ name pass:
$leaky"
short=$(check_exports "$work/short.so" "$work/api.h")
[ "$short" = "does not export the declared tk_second" ] || fail "the checker on a library lacking a call said:
$short"

# The kit's library.
found=$(check_exports "$library" "$header")
[ -z "$found" ] || fail "libtamixkit's exported names:
$found"

# The symbols file: the library's soname and the runtime package's name on
# its first line, then exactly the names the library exports, each with its
# version node.
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
package=$(sed -E 's/^lib(.*)\.so\.([0-9]+)$/lib\1\2/' <<<"$soname")
read -r file_soname file_package file_template <"$symbols_file"
[ "$file_soname $file_package $file_template" = "$soname $package #MINVER#" ] ||
  fail "symbols file's first line: $(head -n 1 "$symbols_file") (library: $soname)"
listed=$(awk 'NR > 1 && /^ / {print $1}' "$symbols_file" | LC_ALL=C sort)
exported=$(nm -D --defined-only "$library" | awk '{n = $NF; sub(/@@/, "@", n); if ($(NF-1) == "A") n = n "@" n; print n}' |
  LC_ALL=C sort)
[ "$listed" = "$exported" ] || fail "symbols file and library differ (< file, > library):
$(diff <(echo "$listed") <(echo "$exported"))"

[ "$failures" -eq 0 ] || exit 1
echo "libtamixkit exports the header's calls and nothing else"
