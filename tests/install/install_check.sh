#!/bin/sh
# What an installation and the Debian package hold: the program, which
# runs, and the compressed manual page, which man finds; lintian finds no
# error in the package. Usage: install_check.sh BUILD_DIR VERSION
# (as the project's own build; nothing is written there but cmake's
# component manifest).
set -eu
build=$1
version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/heroform-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "install_check: $*" >&2
  exit 1
}

# The named component keeps build/install_manifest.txt, which a user's
# `make install` may have written, as it was.
cmake --install "$build" --prefix "$scratch/prefix" --component Unspecified >/dev/null
[ "$("$scratch/prefix/bin/heroform" --version)" = "heroform $version" ] || fail "bin/heroform does not run"
page=$(MANPATH="$scratch/prefix/share/man" man -w heroform) || fail "man does not find heroform(1)"
[ "$page" = "$scratch/prefix/share/man/man1/heroform.1.gz" ] || fail "man found $page"
for script in bash-completion/completions/heroform zsh/vendor-completions/_heroform \
  fish/vendor_completions.d/heroform.fish; do
  cmp -s "$scratch/prefix/share/$script" "$(dirname "$0")/../../completions/$(basename "$script" |
    sed 's/^heroform$/heroform.bash/')" || fail "share/$script is not the completion script"
done
gzip -dc "$page" | head -1 | grep -qF "\"heroform $version\"" || fail "the page does not name version $version"

cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null 2>&1 || fail "cpack failed"
deb=$(ls "$scratch"/package/heroform_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort | tr '\n' ' ')
want="./usr/bin/heroform ./usr/share/bash-completion/completions/heroform ./usr/share/doc/heroform/README.md ./usr/share/doc/heroform/changelog.gz ./usr/share/doc/heroform/copyright ./usr/share/fish/vendor_completions.d/heroform.fish ./usr/share/lintian/overrides/heroform ./usr/share/man/man1/heroform.1.gz ./usr/share/zsh/vendor-completions/_heroform "
[ "$contents" = "$want" ] || fail "the package holds: $contents"
[ "$(dpkg-deb -f "$deb" Package)" = heroform ] || fail "package name"
# A dynamically linked program needs its C library; a static one needs nothing.
if readelf -d "$build/heroform" | grep -q NEEDED; then
  dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on libc6"
fi
# The change log's latest entry is this version.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/heroform/changelog.gz | gzip -dc |
  head -1 | grep -qF "heroform ($version)" || fail "the change log's latest entry is not $version"
if command -v lintian >/dev/null 2>&1; then
  # Errors only: lintian's warnings and notes are advice. It leaves files
  # of its own in its temporary directory (mldbm-elf-*): the scratch one.
  errors=$(TMPDIR=$scratch lintian "$deb" 2>/dev/null | grep '^E:' || true)
  [ -z "$errors" ] || fail "lintian: $errors"
else
  echo "install_check: lintian is not installed (make test installs it): the package was not linted"
fi
echo "install and package: ok"
