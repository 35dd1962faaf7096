#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a sysop and a
# door's author get: the tree, the Debian packages' file lists, versions
# and dependencies, manual pages that are compressed and format without a
# warning, --version and --help, that the installed door upgrades the
# sample caller while ignoring arguments the BBS passes, and that a C door
# builds and runs against the installed kit through pkg-config and through
# the CMake package, shared and static.
# Usage: install_test.sh BUILD_DIR VERSION PACKAGE_VERSION LIBDIR CONFIG
#   LIBDIR is the build's library directory under the prefix (lib, or
#   lib/<multiarch>), CONFIG its build type in lower case.
set -euo pipefail
build=$1
version=$2
package_version=$3
libdir=$4
config=$5
source=$(dirname "$0")/../..
work=$(mktemp -d /tmp/tamix-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The kit's version, as its header declares it.
kit_part() { sed -n "s/^#define TAMIXKIT_VERSION_$1 \([0-9][0-9]*\)$/\1/p" "$source/include/tamixkit/tamixkit.h"; }
kit_major=$(kit_part MAJOR)
kit_version=$kit_major.$(kit_part MINOR).$(kit_part PATCH)
[[ "$kit_version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "the header declares no version: '$kit_version'"
runtime_package=libtamixkit$kit_major

door_files="bin/tamix
bin/tamix-tool
share/doc/tamix/README
share/doc/tamix/changelog.Debian.gz
share/doc/tamix/copyright
share/doc/tamix/tamix.ctl
share/lintian/overrides/tamix
share/man/man1/tamix-tool.1.gz
share/man/man1/tamix.1.gz"
runtime_files="$libdir/libtamixkit.so.$kit_major
$libdir/libtamixkit.so.$kit_version
share/doc/$runtime_package/changelog.Debian.gz
share/doc/$runtime_package/copyright
share/lintian/overrides/$runtime_package"
headers=$(cd "$source/include" && find tamixkit -type f \( -name '*.h' -o -name '*.hpp' \) | sed 's|^|include/|')
development_files="$headers
$libdir/cmake/TamixKit/TamixKitConfig.cmake
$libdir/cmake/TamixKit/TamixKitConfigVersion.cmake
$libdir/cmake/TamixKit/TamixKitTargets-$config.cmake
$libdir/cmake/TamixKit/TamixKitTargets.cmake
$libdir/libtamixkit.a
$libdir/libtamixkit.so
$libdir/pkgconfig/tamixkit.pc
share/doc/libtamixkit-dev/changelog.Debian.gz
share/doc/libtamixkit-dev/copyright
share/doc/libtamixkit-dev/examples/CMakeLists.txt
share/doc/libtamixkit-dev/examples/Makefile
share/doc/libtamixkit-dev/examples/hello.ans
share/doc/libtamixkit-dev/examples/hello.asc
share/doc/libtamixkit-dev/examples/hello_door.c
share/doc/libtamixkit-dev/tamixkit-bbs.md
share/doc/libtamixkit-dev/tamixkit-tutorial.md
share/lintian/overrides/libtamixkit-dev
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
sorted() { LC_ALL=C sort <<<"$1"; }
door_files=$(sorted "$door_files")
runtime_files=$(sorted "$runtime_files")
development_files=$(sorted "$development_files")
expected_files=$(sorted "$door_files
$runtime_files
$development_files")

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

# The kit's library: the soname link to the versioned file and the
# unversioned link to the soname, the header as it stands in the tree, and
# an archive of the objects themselves.
lib=$prefix/$libdir
[ "$(readlink "$lib/libtamixkit.so")" = "libtamixkit.so.$kit_major" ] ||
  fail "libtamixkit.so links to '$(readlink "$lib/libtamixkit.so")'"
[ "$(readlink "$lib/libtamixkit.so.$kit_major")" = "libtamixkit.so.$kit_version" ] ||
  fail "libtamixkit.so.$kit_major links to '$(readlink "$lib/libtamixkit.so.$kit_major")'"
[ -f "$lib/libtamixkit.so.$kit_version" ] && [ ! -L "$lib/libtamixkit.so.$kit_version" ] ||
  fail "libtamixkit.so.$kit_version is not the library itself"
soname=$(readelf -d "$lib/libtamixkit.so.$kit_version" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$soname" = "libtamixkit.so.$kit_major" ] || fail "the library's soname is '$soname'"
for header in $headers; do
  cmp -s "$prefix/$header" "$source/$header" || fail "$header is not the tree's"
done
members=$(ar t "$lib/libtamixkit.a")
[ -n "$members" ] && ! grep -qv '\.o$' <<<"$members" || fail "libtamixkit.a holds more than objects:
$(grep -v '\.o$' <<<"$members")"
for package in "$runtime_package" libtamixkit-dev; do
  cmp -s "$prefix/share/doc/$package/copyright" "$source/doc/copyright" || fail "$package's copyright is not the tree's"
  cmp -s "$prefix/share/doc/$package/changelog.Debian.gz" "$prefix/share/doc/tamix/changelog.Debian.gz" ||
    fail "$package's changelog is not the door's"
done

# A C door that takes every call the library exports, built against the
# installed kit the ways a door's author does: through pkg-config, shared
# and with the archive (pkg-config's private libraries are all it needs
# beside it), and through the CMake package, with both of its targets.
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion tamixkit)" = "$kit_version" ] ||
  fail "pkg-config says tamixkit is version '$(pkg-config --modversion tamixkit)'"
flags=$(pkg-config --cflags --libs tamixkit | sed "s/ *$//") || fail "pkg-config --cflags --libs tamixkit failed"
# A kit built with the sanitizers hands their runtimes on to the door.
sanitize=
readelf -d "$lib/libtamixkit.so.$kit_version" | grep -q 'NEEDED.*libasan' && sanitize=" -fsanitize=address,undefined"
[ "$flags" = "-I$prefix/include -L$lib -ltamixkit$sanitize" ] || fail "pkg-config --cflags --libs tamixkit: $flags"
mkdir "$work/door"
calls=$(nm -D --defined-only "$lib/libtamixkit.so.$kit_major" | awk '$2 == "T" {sub(/@.*/, "", $3); print $3}')
{
  echo '#include <stdio.h>'
  echo '#include <tamixkit/tamixkit.h>'
  echo 'typedef void (*any_call)(void);'
  echo 'static any_call const calls[] = {'
  for call in $calls; do echo "    (any_call)$call,"; done
  echo '};'
  echo 'int main(void) {'
  echo '    printf("%s %u\n", tk_version(), (unsigned)(sizeof calls / sizeof calls[0]));'
  echo '    return 0;'
  echo '}'
} >"$work/door/door.c"
expected_run="$kit_version $(wc -w <<<"$calls")"
cc_flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror)
# shellcheck disable=SC2046
if cc "${cc_flags[@]}" -o "$work/door/shared" "$work/door/door.c" $(pkg-config --cflags --libs tamixkit); then
  [ "$(LD_LIBRARY_PATH=$lib "$work/door/shared")" = "$expected_run" ] || fail "the pkg-config door does not run"
  grep -q "libtamixkit.so.$kit_major => $lib/libtamixkit.so.$kit_major" <(LD_LIBRARY_PATH=$lib ldd "$work/door/shared") ||
    fail "the pkg-config door does not load the installed library"
else
  fail "a door does not build with pkg-config's flags"
fi
private=$(pkg-config --static --libs-only-l tamixkit | sed 's/-ltamixkit//')
# shellcheck disable=SC2046,SC2086
if cc "${cc_flags[@]}" -o "$work/door/static" "$work/door/door.c" $(pkg-config --cflags tamixkit) \
  -L"$lib" -Wl,-Bstatic -ltamixkit -Wl,-Bdynamic $private $sanitize; then
  [ "$("$work/door/static")" = "$expected_run" ] || fail "the door linked with the archive does not run"
  readelf -d "$work/door/static" | grep -q 'NEEDED.*libtamixkit' && fail "the door linked with the archive needs the library"
else
  fail "a door does not link with libtamixkit.a and pkg-config's private libraries"
fi
cat >"$work/door/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(door C)
find_package(TamixKit ${KIT_VERSION} REQUIRED)
add_executable(door door.c)
target_link_libraries(door PRIVATE TamixKit::tamixkit)
add_executable(door_static door.c)
target_link_libraries(door_static PRIVATE TamixKit::tamixkit_static)
CMAKE
if cmake -S "$work/door" -B "$work/door/build" -DCMAKE_PREFIX_PATH="$prefix" -DKIT_VERSION="$kit_version" \
  >"$work/door.log" 2>&1 && cmake --build "$work/door/build" >>"$work/door.log" 2>&1; then
  [ "$("$work/door/build/door")" = "$expected_run" ] || fail "the CMake package's door does not run"
  grep -q "libtamixkit.so.$kit_major => $lib/libtamixkit.so.$kit_major" <(ldd "$work/door/build/door") ||
    fail "the CMake package's door does not load the installed library"
  [ "$("$work/door/build/door_static")" = "$expected_run" ] || fail "the CMake package's static door does not run"
else
  cat "$work/door.log" >&2
  fail "a door does not build with find_package(TamixKit)"
fi
# The package takes a request for its own major version, not the next one.
next=$((kit_major + 1)).0
cmake -S "$work/door" -B "$work/door/next" -DCMAKE_PREFIX_PATH="$prefix" -DKIT_VERSION=$next >"$work/next.log" 2>&1 &&
  fail "find_package(TamixKit $next) took version $kit_version"
grep -q "TamixKitConfig.cmake, version: $kit_version" "$work/next.log" ||
  fail "find_package(TamixKit $next) failed otherwise:
$(cat "$work/next.log")"
unset PKG_CONFIG_PATH

# The Debian packages hold exactly the installed files of their component,
# under /usr, have the version with its Debian revision and depend on what
# they need: the door and the kit's library on the ncurses runtime, the
# development package on exactly its library package.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
for package in tamix:door "$runtime_package:runtime" libtamixkit-dev:development; do
  name=${package%%:*}
  component=${package#*:}
  files_var=${component}_files
  deb=$(find "$work/package" -maxdepth 1 -name "${name}_*.deb" | head -n 1)
  if [ -z "$deb" ]; then
    fail "cpack made no $name package"
    continue
  fi
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort)
  [ "$listed" = "${!files_var}" ] || fail "$name package files differ:
$(diff <(echo "${!files_var}") <(echo "$listed"))"
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "package name $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$package_version" ] || fail "$name version $(dpkg-deb -f "$deb" Version)"
  depends=$(dpkg-deb -f "$deb" Depends)
  if [ "$component" = development ]; then
    [ "$depends" = "$runtime_package (= $package_version)" ] || fail "$name depends on: $depends"
  else
    for needed in libncursesw6 libtinfo6; do
      grep -qE "(^|, )$needed( |,|\$)" <<<"$depends" || fail "$name does not depend on $needed: $depends"
    done
  fi
done
# The library's package tells dpkg-shlibdeps about itself (shlibs and the
# symbols file) and has ldconfig run through the trigger, with no
# maintainer script of its own.
deb=$(find "$work/package" -maxdepth 1 -name "${runtime_package}_*.deb" | head -n 1)
if [ -n "$deb" ]; then
  mkdir "$work/control"
  dpkg-deb --control "$deb" "$work/control"
  [ "$(cat "$work/control/shlibs" 2>/dev/null)" = "libtamixkit $kit_major $runtime_package (>= $package_version)" ] ||
    fail "shlibs: $(cat "$work/control/shlibs" 2>/dev/null)"
  cmp -s "$work/control/symbols" "$source/doc/$runtime_package.symbols" || fail "symbols is not doc/$runtime_package.symbols"
  [ "$(cat "$work/control/triggers" 2>/dev/null)" = "activate-noawait ldconfig" ] ||
    fail "triggers: $(cat "$work/control/triggers" 2>/dev/null)"
  for script in preinst postinst prerm postrm; do
    [ -e "$work/control/$script" ] && fail "$runtime_package has a $script"
  done
  # dpkg-shlibdeps, run for a door's package as its packager would with the
  # library's package beside it, takes the dependency from the symbols file.
  if [ -x "$work/door/shared" ]; then
    tree=$work/shlibdeps
    mkdir -p "$tree/debian/door/usr/bin"
    dpkg-deb --raw-extract "$deb" "$tree/debian/$runtime_package"
    printf 'Source: door\n\nPackage: door\nArchitecture: any\n' >"$tree/debian/control"
    cp "$work/door/shared" "$tree/debian/door/usr/bin/door"
    symbols_version=$(awk 'NR > 1 && /^ / {print $2; exit}' "$source/doc/$runtime_package.symbols")
    shlibdeps=$(cd "$tree" && dpkg-shlibdeps -O "-ldebian/$runtime_package/usr/$libdir" debian/door/usr/bin/door 2>&1) ||
      fail "dpkg-shlibdeps on a door: $shlibdeps"
    grep -qE "^shlibs:Depends=(.*, )?$runtime_package \(>= $symbols_version\)(,|$)" <<<"$shlibdeps" ||
      fail "dpkg-shlibdeps on a door: $shlibdeps"
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "install tree, package and manual pages as expected"
