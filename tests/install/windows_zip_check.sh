#!/bin/sh
# The Windows kit (make windows-zip): the archive holds exactly heroform.exe
# as built, the manual as plain text, the README and the two examples, in
# one folder; the texts end their lines in CR LF, the README and the
# manual begin with the UTF-8 mark, the manual holds no terminal's bold or
# underline. Where wine is given, the cmd example runs
# on a copy of the demo game and does every job it shows.
# Usage: tests/install/windows_zip_check.sh ZIP EXE DEMO [WINE]
set -eu
zip=$1 exe=$2 demo=$3 wine=${4:-}
status=0
fail() {
  echo "FAILED: windows kit: $*" >&2
  status=1
}
kit=$(basename "$zip" .zip)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/heroform-kit.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

want="$kit/README.txt
$kit/examples.cmd
$kit/examples.ps1
$kit/heroform.exe
$kit/heroform.txt"
got=$(unzip -Z1 "$zip" | sort)
[ "$got" = "$want" ] || fail "the archive holds: $(echo "$got" | tr '\n' ' ')"
unzip -q "$zip" -d "$scratch"
cmp -s "$scratch/$kit/heroform.exe" "$exe" || fail "heroform.exe is not the one built"
for text in README.txt examples.cmd examples.ps1 heroform.txt; do
  f=$scratch/$kit/$text
  [ -s "$f" ] || fail "$text is empty"
  # Every line ends in CR LF: no LF without its CR before it.
  if [ "$(tr -d '\r' <"$f" | wc -l)" != "$(grep -c "$(printf '\r')\$" "$f")" ]; then
    fail "$text has lines that do not end in CR LF"
  fi
done
man=$scratch/$kit/heroform.txt
if grep -q "$(printf '\b')" "$man" || grep -q "$(printf '\033')" "$man"; then
  fail "heroform.txt holds a terminal's bold or underline"
fi
for heading in NAME SYNOPSIS OPTIONS WINDOWS EXAMPLES; do
  grep -q "^$heading" "$man" || fail "heroform.txt lacks its $heading"
done
for text in README.txt heroform.txt; do
  [ "$(head -c 3 "$scratch/$kit/$text" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
    fail "$text does not begin with the UTF-8 mark"
done
for option in --cp437 --bom --utf8 ConvertFrom-Json; do
  cat "$scratch/$kit/README.txt" "$scratch/$kit/examples.ps1" | grep -q -- "$option" ||
    fail "the README and the examples say nothing of $option"
done

if [ -n "$wine" ]; then
  run=$scratch/run
  mkdir "$run"
  cp -R "$demo" "$run/lord"
  cp "$scratch/$kit/heroform.exe" "$scratch/$kit/examples.cmd" "$run/"
  code=0
  (cd "$run" && WINEDEBUG=-all "$wine" cmd /c examples.cmd lord) >"$scratch/out" 2>&1 || code=$?
  out=$(tr -d '\r' <"$scratch/out")
  [ "$code" = 0 ] || fail "examples.cmd ended with $code: $out"
  echo "$out" | grep -q "^0	Mirelle	" || fail "examples.cmd listed no players: $out"
  echo "$out" | grep -q "^Account 0$" || fail "examples.cmd showed no text file: $out"
  [ "$(head -c 3 "$run/players.csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
    fail "examples.cmd wrote players.csv without the UTF-8 mark"
  [ "$status" = 0 ] && echo "windows kit: examples.cmd ran under wine: ok"
fi
[ "$status" = 0 ] && echo "windows kit: $(basename "$zip"): ok"
exit $status
