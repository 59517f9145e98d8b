#!/bin/sh
# The main jobs on the demo game directory, in a scratch copy of it: change
# fields in place with --set and read them with --get, then the round trip
# of a whole record: export a player, change a value in the text file,
# import it, read it back.
set -eu
heroform=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
demo=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/heroform-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp -R "$demo" "$scratch/lord"
cd "$scratch"

show() {
  echo "\$ $*"
  "$@"
}

heroform() { "$heroform" "$@"; }

echo "# Fields changed in place, under one lock, while the nodes run:"
show heroform --list lord
show heroform --get Name,GoldInBank lord all
show heroform --set GoldInBank+=1000 lord all
show heroform --get Name,GoldInBank lord all
show heroform --set 'Name=Mirelle the Bold' --set Level+=1 lord @mirelle
show heroform --get Name,Level lord 0

echo
echo "# The round trip of a whole record through the text file:"
show heroform R 1 0 lord
echo "\$ cat heroform.1"
tr -d '\r' <heroform.1
echo
echo "\$ (set GoldInBank to 777 in heroform.1)"
sed 's/^GoldInBank .*/GoldInBank 777\r/' heroform.1 >heroform.1.new && mv heroform.1.new heroform.1
show heroform W 1 0 lord
show heroform --get GoldInBank lord 0
