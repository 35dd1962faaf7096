#!/usr/bin/env bash
# Builds the Debian packages (tamix, libtamixkit0, libtamixkit-dev) as a
# packager would, in a new build directory under the prefix /usr with a
# maintainer and a Debian revision of its own, and runs lintian on them:
# they must draw no error and no warning, and carry the settings they were
# built with. The placeholder maintainer of a default build must be caught
# in each, which shows that lintian looked at every package at all.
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
    -DCMAKE_INSTALL_PREFIX=/usr -DTAMIX_WERROR=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" \
    >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; return 1; }
}
packages="tamix libtamixkit0 libtamixkit-dev"
# Makes the packages in a directory of their own and prints their paths.
package() {
  cmake --build "$build" -j 4 --target tamix tamix-tool tamix_docs tamixkit tamixkit_static >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log" >&2; return 1; }
  rm -rf "$work/$1"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/$1" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; return 1; }
  for name in $packages; do
    find "$work/$1" -maxdepth 1 -name "${name}_*.deb"
  done
}
# lintian's findings of every severity, overrides applied.
findings() { lintian --fail-on none --info "$@" 2>/dev/null | grep -E '^[EWIPX]: ' || true; }

configure "-DTAMIX_PACKAGE_MAINTAINER=$maintainer" -DTAMIX_PACKAGE_REVISION=2 || exit 1
debs=$(package released) || exit 1
[ "$(wc -l <<<"$debs")" -eq 3 ] || { echo "FAIL: cpack made not the three packages: $debs" >&2; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for deb in $debs; do
  name=$(dpkg-deb -f "$deb" Package)
  version=$(dpkg-deb -f "$deb" Version)
  [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+-2$ ]] || fail "$name version '$version' lacks the revision 2"
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "$name Maintainer is '$(dpkg-deb -f "$deb" Maintainer)'"
  [ "$(dpkg-deb -f "$deb" Source)" = tamix ] || fail "$name comes from source '$(dpkg-deb -f "$deb" Source)'"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/changelog.Debian.gz" | gzip -dc >"$work/changelog"
  [ "$(head -n 1 "$work/changelog")" = "tamix ($version) unstable; urgency=medium" ] ||
    fail "$name changelog's first line: $(head -n 1 "$work/changelog")"
  grep -qF -- " -- $maintainer  " "$work/changelog" || fail "$name changelog not signed by the maintainer"
  # The kit's files go to the multiarch library directory.
  if [ "$name" != tamix ]; then
    dpkg-deb -c "$deb" | awk '{print $6}' | grep -q "^\./usr/lib/$multiarch/libtamixkit\.so" ||
      fail "$name has no libtamixkit.so in /usr/lib/$multiarch"
  fi
done
# shellcheck disable=SC2086
found=$(findings $debs)
serious=$(grep -E '^[EW]: ' <<<"$found" || true)
[ -z "$serious" ] || fail "lintian on the packages:
$serious"

# The default build names no real maintainer, and lintian says so of each.
configure -UTAMIX_PACKAGE_MAINTAINER -DTAMIX_PACKAGE_REVISION=1 || exit 1
debs=$(package placeholder) || exit 1
# shellcheck disable=SC2086
found=$(findings $debs)
for name in $packages; do
  grep -qE "^E: $name: bogus-mail-host Maintainer tamix@localhost" <<<"$found" ||
    fail "lintian let the placeholder maintainer of $name pass:
$found"
  grep -qE "^E: $name: bogus-mail-host-in-debian-changelog" <<<"$found" ||
    fail "lintian let the placeholder in the changelog of $name pass:
$found"
done

[ "$failures" -eq 0 ] && echo "OK: the packages pass lintian"
exit $((failures > 0))
