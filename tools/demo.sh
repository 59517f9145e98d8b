#!/bin/sh
# The main job on the demo game directory, in a scratch copy of it:
# export a player, change a value in the text file, import it, read it back.
set -eu
heroform=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
demo=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/heroform-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp -R "$demo" "$scratch/lord"
cd "$scratch"

echo "\$ heroform R 1 0 lord"
"$heroform" R 1 0 lord
echo "\$ cat heroform.1"
tr -d '\r' <heroform.1

echo
echo "\$ (set GoldInBank to 777 in heroform.1)"
sed 's/^GoldInBank .*/GoldInBank 777\r/' heroform.1 >heroform.1.new && mv heroform.1.new heroform.1
echo "\$ heroform W 1 0 lord"
"$heroform" W 1 0 lord
echo "\$ heroform R 1 0 lord && grep GoldInBank heroform.1"
"$heroform" R 1 0 lord
tr -d '\r' <heroform.1 | grep '^GoldInBank'
