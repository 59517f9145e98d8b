#!/bin/sh
# Runs the platform layer's own checks (platform_check.exe) and the
# end-to-end table (build/tests/heroform_cases) against
# build-windows/heroform.exe under wine, in a scratch wine prefix inside
# build-windows. Usage: tools/test-windows.sh [cases-binary [heroform.exe]]
set -eu
cd "$(dirname "$0")/.."
cases=${1:-build/tests/heroform_cases}
exe=$(pwd)/${2:-build-windows/heroform.exe}

if [ "$(uname -m)" != x86_64 ]; then
  echo "heroform: this is no x86-64 machine: wine cannot run heroform.exe here, so it was not tested" >&2
  exit 0
fi
wine=""
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then
    wine=$(command -v "$w")
    break
  fi
done
if [ -z "$wine" ]; then
  echo "heroform: wine is not installed here: the Windows build was not tested" >&2
  exit 0
fi
server=$(dirname "$(readlink -f "$wine")")/wineserver
[ -x "$server" ] || server=$(command -v wineserver || echo wineserver)

WINEDEBUG=-all
WINEPREFIX=$(pwd)/build-windows/wineprefix
export WINEDEBUG WINEPREFIX

# The first start of a new prefix sets it up, which takes some seconds;
# a server kept running for the whole table spares each case its start.
start=$(date +%s)
mkdir -p "$WINEPREFIX"
"$server" -p || true  # already running for this prefix
"$wine" wineboot -i >/dev/null 2>&1 || true
"$wine" "$exe" --version >/dev/null
echo "heroform: wine ready in $(($(date +%s) - start)) s ($wine)"

status=0
scratch=$(mktemp -d "${TMPDIR:-/tmp}/heroform-windows.XXXXXX")
(cd "$scratch" && timeout 120 "$wine" "$(dirname "$exe")/platform_check.exe") || status=$?
rm -rf "$scratch"
HEROFORM_EXE=$exe HEROFORM_RUNNER=$wine timeout 600 "$cases" || status=$?

# An interrupt (wine turns SIGINT into Ctrl-C) while heroform waits out a
# lock file left behind takes effect only once the lock file is gone: the
# run ends as Ctrl-C ends it (exit status 0xC000013A, of which the system
# here keeps 0x3A), without its own lock file and without the export.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/heroform-windows.XXXXXX")
mkdir "$scratch/lord"
head -c 708 /dev/zero >"$scratch/lord/player.dat"
: >"$scratch/lord/player.daX"
(cd "$scratch" && exec "$wine" "$exe" R 1 0 lord) &
pid=$!
sleep 1
kill -INT "$pid"
code=0
wait "$pid" || code=$?
left=$(cd "$scratch" && find . -type f | sort | tr '\n' ' ')
if [ "$code" = 58 ] && [ "$left" = "./lord/player.dat " ]; then
  echo "interrupt held until the lock file was gone: ok"
else
  echo "FAILED: interrupt during the lock wait: exit $code, files left: $left" >&2
  status=1
fi
rm -rf "$scratch"
"$server" -k || true
exit $status
