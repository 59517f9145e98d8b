#!/bin/bash
# A new account's append, with the real binary: a kill -9 at every write,
# sync, cut and removal of the run (strace's fault injection), followed by
# a plain run: the player file has its old length or holds the new record
# whole after the old ones, and neither journal nor lock file is left.
# Every byte of the player file is compared afterwards.
#
# usage: append_crash.sh HEROFORM PLAYER.DAT
set -eu

heroform=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
demo=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
command -v strace >/dev/null || { echo "strace is missing (tools/install-deps.sh test installs it)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/heroform-append-XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
failed=0

# A player file of 30 records: the demo's, ten times over.
for _ in $(seq 10); do cat "$demo"; done >"$work/old.dat"
records=$(($(stat -c %s "$work/old.dat") / 236))
job=(--add-account --from 3 --set Name=Newcomer --set Level=2 lord)

# The file as the job leaves it.
mkdir -p "$work/clean/lord"
cp "$work/old.dat" "$work/clean/lord/PLAYER.DAT"
(cd "$work/clean" && "$heroform" "${job[@]}" >out) || { echo "the job without faults failed"; exit 1; }
[ "$(cat "$work/clean/out")" = "$records" ] || { echo "the job printed '$(cat "$work/clean/out")'"; exit 1; }
cp "$work/clean/lord/PLAYER.DAT" "$work/new.dat"
[ "$(stat -c %s "$work/new.dat")" = $(((records + 1) * 236)) ] || { echo "the job appended no record"; exit 1; }
cmp -s "$work/old.dat" <(head -c $((records * 236)) "$work/new.dat") ||
  { echo "the job changed the old records"; exit 1; }

names() { (cd "$1/lord" && ls -A | LC_ALL=C sort | tr '\n' ' '); }

points=0
for call in write pwrite64 fsync ftruncate unlink; do
  count=$(cd "$work/clean" && cp "$work/old.dat" lord/PLAYER.DAT &&
    strace -qq -f -o /dev/stdout -e trace=$call "$heroform" "${job[@]}" 2>/dev/null |
    grep -c "^[0-9 ]*$call(" || true)
  for n in $(seq "$count"); do
    points=$((points + 1))
    (
      dir=$work/kill-$call-$n
      rm -rf "$dir"
      mkdir -p "$dir/lord"
      cp "$work/old.dat" "$dir/lord/PLAYER.DAT"
      cd "$dir"
      (strace -qq -o /dev/null -e inject=$call:signal=KILL:when=$n "$heroform" "${job[@]}" \
        >out 2>err) 2>/dev/null && rc=0 || rc=$?
      [ "$rc" = 137 ] || echo "FAULT kill at $call #$n: exit $rc, not 137"
      "$heroform" --list lord >list.out 2>list.err && rc=0 || rc=$?
      [ "$rc" = 0 ] || echo "FAULT kill at $call #$n: the plain run after it exits $rc: $(cat list.err)"
      grep -vqE '^heroform: warning: (lord/PLAYER.JNL: (rolled back the change of 1 record|removed the journal)|lock file lord/player.daX was left behind by a run that is gone; taken over)' list.err &&
        echo "FAULT kill at $call #$n: the plain run says $(cat list.err)"
      [ "$(names "$dir")" = "PLAYER.DAT " ] || echo "FAULT kill at $call #$n: left $(names "$dir")"
      cmp -s lord/PLAYER.DAT "$work/old.dat" || cmp -s lord/PLAYER.DAT "$work/new.dat" ||
        echo "FAULT kill at $call #$n: the player file is neither the old one nor the new one"
    ) >"$work/kill-$call-$n.log" 2>/dev/null &
  done
done
wait
cat "$work"/kill-*.log
failed=$((failed + $(cat "$work"/kill-*.log | grep -c '^FAULT' || true)))
[ "$points" -ge 5 ] || { echo "FAULT only $points points to kill the run at"; failed=$((failed + 1)); }

echo "$points points"
[ "$failed" = 0 ] || { echo "$failed faults"; exit 1; }
