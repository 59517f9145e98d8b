#!/bin/sh
# Runs the Windows build's tests (heroform_windows_tests.exe: the tests of
# the code above the system against the scripted system, as on Linux, and
# the platform layer's own against the real file system) and the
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
# Arguments go to wine as UTF-8 bytes, which it gives the program as the
# characters they are.
LC_ALL=C.UTF-8
WINEPREFIX=$(pwd)/build-windows/wineprefix
export WINEDEBUG WINEPREFIX LC_ALL

# The first start of a new prefix sets it up, which takes some seconds;
# a server kept running for the whole table spares each case its start.
start=$(date +%s)
mkdir -p "$WINEPREFIX"
"$server" -p || true  # already running for this prefix
"$wine" wineboot -i >/dev/null 2>&1 || true
"$wine" "$exe" --version >/dev/null
echo "heroform: wine ready in $(($(date +%s) - start)) s ($wine)"

status=0
# In an empty scratch directory, since the platform tests make their files
# where they run; GoogleTest's summary is printed with its counts.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/heroform-windows.XXXXXX")
(cd "$scratch" && timeout 900 "$wine" "$(dirname "$exe")/heroform_windows_tests.exe") >"$scratch.log" 2>&1 ||
  { status=$?; cat "$scratch.log"; }
tr -d '\r' <"$scratch.log" | grep -E '^\[(==========|  PASSED  |  FAILED  |  SKIPPED )\]' |
  sed 's/^/heroform_windows_tests: /'
rm -rf "$scratch" "$scratch.log"
HEROFORM_EXE=$exe HEROFORM_RUNNER=$wine timeout 600 "$cases" || status=$?

# An interrupt (wine turns SIGINT into Ctrl-C) while heroform waits for
# another program ends the run at once, as Ctrl-C ends it (exit status
# 0xC000013A, of which the system here keeps 0x3A), with every file as it
# was and no lock file of heroform's: during the wait for a lock file left
# behind (R, in its three seconds of patience), for one that a live holder
# keeps open without sharing its deletion (W, past those three seconds),
# and for the player file that the game holds deny-write (W, under its lock).
interrupt_case() {  # name, file held ("" for a lock file left behind), sharing, seconds to the interrupt, files left, arguments...
  name=$1 held=$2 sharing=$3 delay=$4 want=$5
  shift 5
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/heroform-windows.XXXXXX")
  mkdir "$scratch/lord" "$scratch/was"
  head -c 708 /dev/urandom >"$scratch/lord/player.dat"
  printf 'Kids 4\r\n' >"$scratch/heroform.1"
  cp "$scratch/lord/player.dat" "$scratch/heroform.1" "$scratch/was/"
  holder_pid=""
  if [ -z "$held" ]; then
    : >"$scratch/lord/player.daX"
  else
    (cd "$scratch" && exec "$wine" "$(dirname "$exe")/file_holder.exe" keep-open "$held" 8 "$sharing") &
    holder_pid=$!
    sleep 1  # long enough for it to open the file: heroform's wait is bounded in any case
  fi
  (cd "$scratch" && exec "$wine" "$exe" "$@") &
  pid=$!
  sleep "$delay"
  kill -INT "$pid" 2>/dev/null || true  # gone already: the checks below say how
  sent=$(date +%s%N)
  code=0
  wait "$pid" || code=$?
  took=$((($(date +%s%N) - sent) / 1000000))
  left=$(cd "$scratch" && find . -type f ! -path './was/*' | sort | tr '\n' ' ')
  if [ -n "$holder_pid" ]; then wait "$holder_pid" || true; fi
  if [ "$code" = 58 ] && [ "$took" -lt 2000 ] && [ "$left" = "$want" ] &&
    cmp -s "$scratch/lord/player.dat" "$scratch/was/player.dat" &&
    cmp -s "$scratch/heroform.1" "$scratch/was/heroform.1" &&
    { [ ! -e "$scratch/lord/player.daX" ] || [ ! -s "$scratch/lord/player.daX" ]; }; then
    echo "interrupt during the wait for $name: ok ($took ms)"
  else
    echo "FAILED: interrupt during the wait for $name: exit $code after $took ms, files left: $left" >&2
    status=1
  fi
  rm -rf "$scratch"
}
with_lock="./heroform.1 ./lord/player.daX ./lord/player.dat "
interrupt_case "a lock file left behind" "" "" 1 "$with_lock" R 1 0 lord
interrupt_case "a live holder's lock file" 'lord\player.daX' no-delete 4 "$with_lock" W 1 1 lord
interrupt_case "the player file held deny-write" 'lord\player.dat' read 2 \
  "./heroform.1 ./lord/player.dat " W 1 1 lord
# A command whose output cmd redirects into the lock file holds it without
# sharing its deletion: W waits while the command runs (5 s), not "going on
# without it", and takes the lock file over once it is left behind, saying so.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/heroform-windows.XXXXXX")
mkdir "$scratch/lord"
head -c 708 /dev/zero >"$scratch/lord/player.dat"
printf 'Kids 4\r\n' >"$scratch/heroform.1"
cp "$(dirname "$exe")/file_holder.exe" "$scratch/"
(cd "$scratch" && exec "$wine" cmd /c "file_holder.exe keep-open busy.tmp 5 read > lord\\player.daX") &
cmd_pid=$!
i=0
while [ ! -e "$scratch/lord/player.daX" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
begun=$(date +%s%N)
code=0
(cd "$scratch" && exec "$wine" "$exe" W 1 1 lord) >"$scratch/out" 2>&1 || code=$?
took=$((($(date +%s%N) - begun) / 1000000))
ended=0
kill -0 "$cmd_pid" 2>/dev/null || ended=1
wait "$cmd_pid" || true
kids=$(od -An -tu2 -j $((236 + 210)) -N2 "$scratch/lord/player.dat" | tr -d ' ')
if [ "$code" = 0 ] && [ "$ended" = 1 ] && [ "$took" -ge 4000 ] && [ "$kids" = 4 ] &&
  [ "$(tr -d '\r' <"$scratch/out")" = 'heroform: warning: lock file lord\player.daX was left behind by a run that is gone; taken over' ] &&
  [ ! -e "$scratch/lord/player.daX" ]; then
  echo "a lock file that cmd redirects into is waited for: ok ($took ms)"
else
  echo "FAILED: a lock file that cmd redirects into: exit $code after $took ms, command ended: $ended, Kids $kids, output: $(cat "$scratch/out")" >&2
  status=1
fi
rm -rf "$scratch"
"$server" -k || true
exit $status
