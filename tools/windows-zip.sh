#!/bin/sh
# The Windows user's kit: heroform-VERSION-windows.zip in the Windows build
# directory, holding heroform.exe, the manual as plain text (heroform.txt),
# README.txt and the examples for cmd and PowerShell, the texts with CR LF
# line ends and every entry dated with the version's date.
# Usage: tools/windows-zip.sh [build-windows]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-windows}
version=$(sed -n 's/^project(heroform VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
date=$(sed -n 's/^set(HEROFORM_DATE \([0-9-]*\))/\1/p' CMakeLists.txt)
kit=heroform-$version-windows
zip=$(pwd)/$build/$kit.zip
stage=$(mktemp -d "${TMPDIR:-/tmp}/heroform-zip.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$kit"

crlf() { sed 's/\r*$/\r/'; }
cp "$build/heroform.exe" "$stage/$kit/heroform.exe"
# The texts are UTF-8 and begin with its mark, by which every Notepad
# reads them so; the manual page as a terminal shows it, without bold or
# underline.
mark() { printf '\357\273\277'; }
{
  mark
  GROFF_NO_SGR=1 groff -man -Tutf8 -P-bcou "$build/heroform.1" | crlf
} >"$stage/$kit/heroform.txt"
{
  mark
  sed "s/@VERSION@/$version/" packaging/windows/README.txt | crlf
} >"$stage/$kit/README.txt"
for example in examples.cmd examples.ps1; do
  crlf <"packaging/windows/$example" >"$stage/$kit/$example"
done

rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip --mtime="$date 00:00:00 UTC" \
  "$kit/heroform.exe" "$kit/heroform.txt" "$kit/README.txt" "$kit/examples.cmd" "$kit/examples.ps1")
echo "heroform: $zip"
