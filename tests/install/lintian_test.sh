#!/usr/bin/env bash
# Builds the Debian package as a packager would, in a new build directory
# with a maintainer and a Debian revision of its own, and runs lintian on it:
# the package must draw no error and no warning, and carry the settings it
# was built with. The placeholder maintainer of a default build must be
# caught, which shows that lintian looked at the package at all.
# Exits 77 (skipped) where lintian is not installed.
# Usage: lintian_test.sh SOURCE_DIR CXX_COMPILER
set -euo pipefail
source=$1
compiler=$2
command -v lintian >/dev/null 2>&1 || { echo "SKIP: lintian is not installed"; exit 77; }
work=$(mktemp -d /tmp/tamix-lintian.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

maintainer="TAMIX packaging check <packaging@example.org>"
build=$work/build
configure() {
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER="$compiler" \
    -DTAMIX_WERROR=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; return 1; }
}
# Makes the package in a directory of its own and prints its path.
package() {
  cmake --build "$build" -j 4 --target tamix tamix-tool tamix_docs >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log" >&2; return 1; }
  rm -rf "$work/$1"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/$1" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; return 1; }
  find "$work/$1" -maxdepth 1 -name 'tamix_*.deb' | head -n 1
}
# lintian's findings of every severity, overrides applied.
findings() { lintian --fail-on none --info "$1" 2>/dev/null | grep -E '^[EWIPX]: ' || true; }

configure "-DTAMIX_PACKAGE_MAINTAINER=$maintainer" -DTAMIX_PACKAGE_REVISION=2 || exit 1
deb=$(package released) || exit 1
[ -n "$deb" ] || { echo "FAIL: cpack made no .deb" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+-2$ ]] || fail "package version '$version' lacks the revision 2"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "Maintainer is '$(dpkg-deb -f "$deb" Maintainer)'"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tamix/changelog.Debian.gz | gzip -dc >"$work/changelog"
[ "$(head -n 1 "$work/changelog")" = "tamix ($version) unstable; urgency=medium" ] ||
  fail "changelog's first line: $(head -n 1 "$work/changelog")"
grep -qF -- " -- $maintainer  " "$work/changelog" || fail "changelog not signed by the maintainer"
found=$(findings "$deb")
serious=$(grep -E '^[EW]: ' <<<"$found" || true)
[ -z "$serious" ] || fail "lintian on the package:
$serious"

# The default build names no real maintainer, and lintian says so.
configure -UTAMIX_PACKAGE_MAINTAINER -DTAMIX_PACKAGE_REVISION=1 || exit 1
deb=$(package placeholder) || exit 1
found=$(findings "$deb")
grep -qE '^E: tamix: bogus-mail-host Maintainer tamix@localhost' <<<"$found" ||
  fail "lintian let the placeholder maintainer pass:
$found"
grep -qE '^E: tamix: bogus-mail-host-in-debian-changelog' <<<"$found" ||
  fail "lintian let the placeholder in the changelog pass:
$found"

[ "$failures" -eq 0 ] && echo "OK: the package passes lintian"
exit $((failures > 0))
