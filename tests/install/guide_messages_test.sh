#!/usr/bin/env bash
# The sysop's guide quotes the door's messages in its tables (rows whose
# first cell starts with a quoted text). Each quoted message must stand in
# the door's sources as written, ends included, so a message changed in the
# code and not in the guide is caught. In a quote, <…> and … stand for a
# part the door puts in (a line number, a path); "■" is byte 254, written
# \xFE in the sources; a message ending in " tamix.ctl" ends in the name the
# door adds, the control file's.
# Usage: guide_messages_test.sh SOURCE_DIR
set -euo pipefail
source=$1
guide=$source/doc/sysop-guide.md
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
code_dirs=("$source/src/door" "$source/src/session" "$source/src/console" "$source/src/serial" "$source/src/terminal"
           "$source/src/text" "$source/src/platform")
in_code() { grep -rqF --include='*.cpp' --include='*.h' -- "$1" "${code_dirs[@]}"; }

messages=0
while IFS= read -r row; do
  cell=${row#| }
  cell=${cell%%|*}
  while IFS= read -r quoted; do
    [ -n "$quoted" ] || continue
    message=${quoted:1:${#quoted}-2}
    messages=$((messages + 1))
    text=${message//■/\\xFE}
    text=${text% tamix.ctl}
    [ "$text" = "${message//■/\\xFE}" ] || text="$text "
    # The literal text between the parts the door puts in; a piece at the
    # start or the end of the message is also the start or end of a literal.
    marked=$(sed -e 's/<[^>]*>/\x01/g' -e 's/…/\x01/g' <<<"$text")
    [ "$text" = "${message//■/\\xFE}" ] && [ "${marked: -1}" != $'\x01' ] && marked="$marked\""
    [ "${marked:0:1}" != $'\x01' ] && marked="\"$marked"
    IFS=$'\x01' read -r -a pieces <<<"$marked"
    for piece in "${pieces[@]}"; do
      [ -n "${piece//[ \"]/}" ] || continue
      in_code "$piece" || fail "the guide quotes \"$message\": '$piece' is in no source of the door"
    done
  done < <(grep -o '"[^"]*"' <<<"$cell" || true)
done < <(grep '^| "' "$guide")

[ "$messages" -gt 0 ] || fail "no quoted message found in the guide's tables"
[ "$failures" -eq 0 ] && echo "OK: every message the guide quotes is the door's"
exit $((failures > 0))
