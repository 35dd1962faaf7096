#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a sysop gets: the
# tree, the Debian package's file list, version and dependencies, manual
# pages that are compressed and format without a warning, --version and
# --help, and that the installed door upgrades the sample caller while
# ignoring arguments the BBS passes.
# Usage: install_test.sh BUILD_DIR VERSION PACKAGE_VERSION
set -euo pipefail
build=$1
version=$2
package_version=$3
source=$(dirname "$0")/../..
work=$(mktemp -d /tmp/tamix-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

expected_files="bin/tamix
bin/tamix-tool
share/doc/libtamixkit-dev/examples/CMakeLists.txt
share/doc/libtamixkit-dev/examples/Makefile
share/doc/libtamixkit-dev/examples/hello.ans
share/doc/libtamixkit-dev/examples/hello.asc
share/doc/libtamixkit-dev/examples/hello_door.c
share/doc/libtamixkit-dev/tamixkit-bbs.md
share/doc/libtamixkit-dev/tamixkit-tutorial.md
share/doc/tamix/README
share/doc/tamix/changelog.Debian.gz
share/doc/tamix/copyright
share/doc/tamix/tamix.ctl
share/lintian/overrides/tamix
share/man/man1/tamix-tool.1.gz
share/man/man1/tamix.1.gz
share/man/man3/tamixkit.3.gz
share/man/man3/tk_close.3.gz
share/man/man3/tk_display.3.gz
share/man/man3/tk_input.3.gz
share/man/man3/tk_key.3.gz
share/man/man3/tk_log.3.gz
share/man/man3/tk_open.3.gz
share/man/man3/tk_printf.3.gz
share/man/man3/tk_puts.3.gz
share/man/man3/tk_run.3.gz
share/man/man3/tk_set_hangup_hook.3.gz
share/man/man3/tk_set_idle_hook.3.gz
share/man/man3/tk_set_time_hook.3.gz
share/man/man3/tk_user.3.gz
share/man/man3/tk_user_info.3.gz
share/man/man3/tk_version.3.gz
share/man/man3/tk_write.3.gz
share/man/man3/tk_write_plain.3.gz"

# The install tree, under any prefix.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected_files" ] || fail "install tree differs:
$(diff <(echo "$expected_files") <(echo "$actual"))"
[ -x "$prefix/bin/tamix" ] && [ -x "$prefix/bin/tamix-tool" ] || fail "programs are not executable"
cmp -s "$prefix/share/doc/tamix/README" "$source/doc/sysop-guide.md" || fail "README is not the sysop's guide"
cmp -s "$prefix/share/doc/tamix/copyright" "$source/doc/copyright" || fail "copyright is not the repository's"

# Compressed as Debian wants: gzip at its best, without a name or time
# stamp, so the same sources give the same bytes.
for gz in share/man/man1/tamix.1.gz share/man/man1/tamix-tool.1.gz share/doc/tamix/changelog.Debian.gz; do
  gzip -t "$prefix/$gz" || fail "$gz is no gzip file"
  header=$(od -An -tx1 -N10 "$prefix/$gz" | tr -d ' \n')
  [ "${header:6:2}" = 00 ] || fail "$gz holds a file name (flags ${header:6:2})"
  [ "${header:8:8}" = 00000000 ] || fail "$gz holds a time stamp (${header:8:8})"
  [ "${header:16:2}" = 02 ] || fail "$gz is not compressed at -9 (extra flags ${header:16:2})"
done
for page in tamix tamix-tool; do
  cmp -s <(gzip -dc "$prefix/share/man/man1/$page.1.gz") "$source/man/$page.1" || fail "$page.1.gz is not man/$page.1"
done
# The changelog's latest entry is this package version, in Debian's form.
changelog=$(gzip -dc "$prefix/share/doc/tamix/changelog.Debian.gz")
grep -qE "^tamix \($package_version\) [a-z]+; urgency=[a-z]+\$" <<<"$(head -n 1 <<<"$changelog")" ||
  fail "changelog's first line: $(head -n 1 <<<"$changelog")"
grep -qE '^ -- .+ <.+>  [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [+-][0-9]{4}$' <<<"$changelog" ||
  fail "changelog has no trailer line"

# The manual pages format at 80 columns without a single warning.
for page in tamix tamix-tool; do
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>"$work/warnings")
  [ -s "$work/warnings" ] && fail "man --warnings for $page.1:
$(cat "$work/warnings")"
  echo "$text" | grep -q "^NAME" || fail "$page.1 has no NAME section"
done
# The door's page names every environment setting and the sysop's keys.
door_page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$prefix/share/man/man1/tamix.1.gz" 2>/dev/null)
for word in RA COMSPEC DOS_DRIVE_X FOSSIL_PORTn telnet:fd:N TAMIX_SYSOP_TERMINAL TAMIX_CALLER_CHARSET \
            TAMIX_WATCH_DIR Alt-Q Alt-S Alt-F1 F1 "EXIT STATUS" EXITINFO.BBS tamix.ctl; do
  grep -qF -- "$word" <<<"$door_page" || fail "tamix.1 does not mention $word"
done
tool_page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$prefix/share/man/man1/tamix-tool.1.gz" 2>/dev/null)
for command in sample exitinfo config limits useron ctl diff watch check --version; do
  grep -qE -- "^ +$command( |$)" <<<"$tool_page" || fail "tamix-tool.1 does not describe $command"
done

# --version and --help answer without touching a file, even in a directory
# that holds a BBS the door would otherwise run on.
for program in tamix tamix-tool; do
  out=$("$prefix/bin/$program" --version) || fail "$program --version exit code $?"
  [ "$out" = "tamix $version" ] || fail "$program --version printed '$out'"
done
"$prefix/bin/tamix" --help | grep -q 'tamix(1)' || fail "tamix --help does not point to tamix(1)"
"$prefix/bin/tamix-tool" --help | grep -q 'sample \[--force\] DIR' || fail "tamix-tool --help shows no usage"

bbs=$work/bbs
mkdir "$bbs"
"$prefix/bin/tamix-tool" sample "$bbs" || fail "tamix-tool sample failed"
cp "$prefix/share/doc/tamix/tamix.ctl" "$bbs/NODE1/tamix.ctl"
cp "$bbs/NODE1/EXITINFO.BBS" "$work/before"
before_listing=$(cd "$bbs" && find . -type f -newer "$work/before" | sort; ls -la --time-style=full-iso NODE1)
(cd "$bbs/NODE1" && RA=$bbs TAMIX_SYSOP_TERMINAL=none "$prefix/bin/tamix" --version >/dev/null </dev/null)
cmp -s "$bbs/NODE1/EXITINFO.BBS" "$work/before" || fail "tamix --version changed EXITINFO.BBS"
[ -e "$bbs/UserDoes.1" ] && fail "tamix --version wrote the activity file"
after_listing=$(cd "$bbs" && find . -type f -newer "$work/before" | sort; ls -la --time-style=full-iso NODE1)
[ "$before_listing" = "$after_listing" ] || fail "tamix --version touched the BBS tree"

# Arguments the BBS passes are ignored: the door runs as without them, with
# the installed sample control file, and upgrades the sample caller.
set +e
(cd "$bbs/NODE1" && RA=$bbs TAMIX_SYSOP_TERMINAL=none "$prefix/bin/tamix" 1 -x --help2 >/dev/null </dev/null)
code=$?
set -e
[ "$code" -eq 0 ] || fail "the door with arguments ended with $code"
changes=$("$prefix/bin/tamix-tool" diff "$work/before" "$bbs/NODE1/EXITINFO.BBS")
grep -q '^security .* -> 50$' <<<"$changes" || fail "the sample caller was not upgraded:
$changes"
"$prefix/bin/tamix-tool" ctl "$prefix/share/doc/tamix/tamix.ctl" >/dev/null || fail "the sample tamix.ctl does not read"

# The manual page's example of a node's environment names the line setting
# that goes with the sample's COM port: the check, run in the sample node
# with the example's settings, reads that setting and finds the line.
example=$(grep -E '^ +RA=/srv/bbs FOSSIL_PORT[0-9]+=' <<<"$door_page" | head -n 1 | sed 's/^ *//')
setting=$(grep -oE 'FOSSIL_PORT[0-9]+=[^ ]+' <<<"$example" || true)
if [ -z "$setting" ]; then
  fail "tamix.1 has no example that sets FOSSIL_PORTn"
else
  checked=$(env RA="$bbs" "$setting" TAMIX_SYSOP_TERMINAL=none "$prefix/bin/tamix-tool" check "$bbs/NODE1" \
    </dev/null 2>&1 || true)
  grep -qE "^ok +$setting: " <<<"$checked" ||
    fail "the example's $setting is not the setting the sample node's line is read from:
$(grep -E 'FOSSIL|DORINFO' <<<"$checked")"
fi

# The Debian package holds exactly the installed files, under /usr, has the
# version with its Debian revision and depends on the ncurses runtime.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$work/package" -maxdepth 1 -name '*.deb' | head -n 1)
if [ -n "$deb" ]; then
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print ($1 ~ /^l/ ? $(NF-2) : $NF)}' | sed 's|^\./usr/||' | LC_ALL=C sort)
  [ "$listed" = "$expected_files" ] || fail "package files differ:
$(diff <(echo "$expected_files") <(echo "$listed"))"
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -qE '(^|, )libncursesw6( |,|$)' <<<"$depends" || fail "package does not depend on libncursesw6: $depends"
  grep -qE '(^|, )libtinfo6( |,|$)' <<<"$depends" || fail "package does not depend on libtinfo6: $depends"
  [ "$(dpkg-deb -f "$deb" Package)" = tamix ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$package_version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
else
  fail "cpack made no .deb"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install tree, package and manual pages as expected"
