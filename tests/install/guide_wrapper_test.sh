#!/usr/bin/env bash
# The sysop's guide's first wrapper (the caller on the door's standard input
# and output) run as written, with the guide's /srv/bbs replaced by a sample
# BBS whose caller is on a pty: the door must talk to the caller on that pty,
# which it does only when the wrapper sets the FOSSIL_PORT that goes with the
# COM port of the sample's DORINFO1.DEF, and it must upgrade the caller.
# Exits 77 (skipped) where util-linux's script, which gives the pty, is missing.
# Usage: guide_wrapper_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$2
command -v script >/dev/null 2>&1 || { echo "SKIP: script (util-linux) is not installed"; exit 77; }
work=$(mktemp -d /tmp/tamix-wrapper.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

bbs=$work/bbs
"$build/tamix-tool" sample "$bbs" >/dev/null
# A caller at 38400 bit/s (the record's first word), so the door opens a line.
printf '\x00\x96' | dd of="$bbs/NODE1/EXITINFO.BBS" bs=1 seek=0 conv=notrunc 2>/dev/null
cp "$bbs/NODE1/EXITINFO.BBS" "$work/before"

awk '/^    #!\/bin\/sh$/ {on = 1} on {print substr($0, 5)} on && /^    exec tamix$/ {exit}' \
  "$source/doc/sysop-guide.md" | sed "s|/srv/bbs|$bbs|g" >"$work/wrapper"
chmod +x "$work/wrapper"
grep -q '^exec tamix$' "$work/wrapper" || { echo "FAIL: the guide has no wrapper ending in exec tamix" >&2; exit 1; }
grep -q 'FOSSIL_PORT' "$work/wrapper" || fail "the guide's first wrapper sets no FOSSIL_PORT"

set +e
PATH="$build:$PATH" timeout 60 script -qec "$work/wrapper" /dev/null </dev/null >"$work/caller" 2>"$work/stderr"
code=$?
set -e
[ "$code" -eq 0 ] || fail "the wrapper ended with $code: $(cat "$work/stderr")"
# The door clears the caller's screen at start with an ANSI sequence; the
# plain local copy of the screen never carries ESC.
grep -qF $'\e[2J' "$work/caller" || fail "the caller on the pty got nothing from the door: $(od -c "$work/caller" | head -5)"
changes=$("$build/tamix-tool" diff "$work/before" "$bbs/NODE1/EXITINFO.BBS")
grep -q '^security .* -> 50$' <<<"$changes" || fail "the caller was not upgraded:
$changes"

[ "$failures" -eq 0 ] && echo "OK: the guide's wrapper runs the door for a caller on its standard input and output"
exit $((failures > 0))
