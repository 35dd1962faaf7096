#!/usr/bin/env bash
# The kit's documentation as the fixture step installed it: every function
# the header exports has a manual page (its own or a link to the page that
# names it), every page is compressed as Debian wants and formats at 80
# columns without a warning, and the installed examples are the tree's.
# Usage: kit_docs_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1
prefix=$2/prefix
work=$(mktemp -d /tmp/tamixkit-docs.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

man3=$prefix/share/man/man3
[ -d "$man3" ] || { echo "FAIL: no $man3" >&2; exit 1; }

# Every exported name, as the header declares them.
mapfile -t functions < <(grep -oE '^TK_API [^(]*\b(tk_[a-z_]+)\(' "$source/include/tamixkit/tamixkit.h" |
  grep -oE 'tk_[a-z_]+\($' | tr -d '(' | sort -u)
[ "${#functions[@]}" -gt 0 ] || fail "no functions found in the header"
for name in "${functions[@]}" tk_user; do
  page=$man3/$name.3.gz
  if [ ! -e "$page" ]; then
    fail "$name has no manual page"
    continue
  fi
  names=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | sed -n '/^NAME/{n;p;q}')
  grep -qE "(^|[ ,])$name(,| )" <<<"$names" || fail "$name.3 names '$names', not $name"
done

for page in "$man3"/*.3.gz; do
  base=$(basename "$page" .3.gz)
  if [ -L "$page" ]; then
    target=$(readlink "$page")
    [[ "$target" != */* ]] || fail "$base.3.gz links outside its directory: $target"
    [ -f "$man3/$target" ] || fail "$base.3.gz links to a missing $target"
    continue
  fi
  header=$(od -An -tx1 -N10 "$page" | tr -d ' \n')
  [ "${header:6:2}" = 00 ] || fail "$base.3.gz holds a file name"
  [ "${header:8:8}" = 00000000 ] || fail "$base.3.gz holds a time stamp"
  [ "${header:16:2}" = 02 ] || fail "$base.3.gz is not compressed at -9"
  cmp -s <(gzip -dc "$page") "$source/man/$base.3" || fail "$base.3.gz is not man/$base.3"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null 2>"$work/warnings"
  [ -s "$work/warnings" ] && fail "man --warnings for $base.3:
$(cat "$work/warnings")"
done

examples=$prefix/share/doc/libtamixkit-dev/examples
for file in hello_door.c hello.asc hello.ans Makefile CMakeLists.txt; do
  cmp -s "$examples/$file" "$source/examples/$file" || fail "the installed examples/$file is not the tree's"
done
for file in tamixkit-tutorial.md tamixkit-bbs.md; do
  cmp -s "$prefix/share/doc/libtamixkit-dev/$file" "$source/doc/$file" || fail "the installed $file is not the tree's"
done

[ "$failures" -eq 0 ] || exit 1
echo "the kit's pages and examples are installed as they should be"
