#!/bin/bash
# The journal of a --set over many accounts, with the real binary:
# - a kill -9 at every write, sync and removal of the run (strace's fault
#   injection), followed by a plain run: the player file is the old one or
#   the new one whole, and neither journal nor lock file is left;
# - an ending signal before the write: 128 + the signal, nothing changed;
#   one after the journal is synced: the change completes, exit 0, and
#   standard error says so;
# - --recover after a kill, with a record that another program changed
#   since: the others put back, that one kept and named;
# - journals that are not the player file's (another size, a bad checksum,
#   a symbolic link, another user's, another file's of the same size): left
#   alone and reported, nothing applied, a write refused; --recover
#   --set-aside renames such a journal aside;
# - a journal renamed away during the run and brought back: inert;
# - a player file that is a stranger's symbolic link: refused.
# Every file of the game directory is compared byte for byte afterwards.
#
# usage: journal_crash.sh HEROFORM PLAYER.DAT
set -eu

heroform=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
demo=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
command -v strace >/dev/null || { echo "strace is missing (tools/install-deps.sh test installs it)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/heroform-journal-XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
# The node users run a copy of the binary that they can reach (the build
# tree may lie below a directory of mode 0700).
mkdir "$work/bin"
cp "$heroform" "$work/bin/heroform"
chmod 0755 "$work" "$work/bin" "$work/bin/heroform"
heroform=$work/bin/heroform
failed=0
fail() {
  echo "FAULT $*"
  failed=$((failed + 1))
}

# A player file of 60 records: the demo's, twenty times over.
for _ in $(seq 20); do cat "$demo"; done >"$work/old.dat"
job=(--set Kids+=1 --set Name=Journaled lord 0-9 20-29)

# The file as the job leaves it.
mkdir -p "$work/clean/lord"
cp "$work/old.dat" "$work/clean/lord/PLAYER.DAT"
(cd "$work/clean" && "$heroform" "${job[@]}") || { echo "the job without faults failed"; exit 1; }
cp "$work/clean/lord/PLAYER.DAT" "$work/new.dat"
cmp -s "$work/old.dat" "$work/new.dat" && { echo "the job changes nothing"; exit 1; }

# The names in $1/lord, one line.
names() { (cd "$1/lord" && ls -A | LC_ALL=C sort | tr '\n' ' '); }

# Lays out a fresh game directory $1 with the old player file.
fresh() {
  rm -rf "$1"
  mkdir -p "$1/lord"
  cp "$work/old.dat" "$1/lord/PLAYER.DAT"
}

# --- kill -9 at every write, sync and removal, then a plain run ---
points=0
for call in write pwrite64 fsync unlink; do
  count=$(cd "$work/clean" && cp "$work/old.dat" lord/PLAYER.DAT &&
    strace -qq -f -o /dev/stdout -e trace=$call "$heroform" "${job[@]}" 2>/dev/null |
    grep -c "^[0-9 ]*$call(" || true)
  for n in $(seq "$count"); do
    points=$((points + 1))
    (
      dir=$work/kill-$call-$n
      fresh "$dir"
      cd "$dir"
      (strace -qq -o /dev/null -e inject=$call:signal=KILL:when=$n "$heroform" "${job[@]}" \
        >out 2>err) 2>/dev/null && rc=0 || rc=$?
      [ "$rc" = 137 ] || echo "FAULT kill at $call #$n: exit $rc, not 137"
      "$heroform" --list lord >list.out 2>list.err && rc=0 || rc=$?
      [ "$rc" = 0 ] || echo "FAULT kill at $call #$n: the plain run after it exits $rc: $(cat list.err)"
      grep -vqE '^heroform: warning: (lord/PLAYER.JNL: (rolled back the change of 20 records|removed the journal, which holds no change)|lock file lord/player.daX was left behind by a run that is gone; taken over)' list.err &&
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
[ "$points" -ge 8 ] || fail "only $points points to kill the run at"

# --- ending signals ---
dir=$work/term-late
fresh "$dir"
(cd "$dir" && strace -qq -o /dev/null -e inject=pwrite64:signal=TERM:when=1 "$heroform" "${job[@]}" \
  >out 2>err) && rc=0 || rc=$?
[ "$rc" = 0 ] || fail "SIGTERM after the journal's sync: exit $rc, not 0"
printf 'heroform: interrupted after the change was made; the change is complete\n' |
  cmp -s - "$dir/err" || fail "SIGTERM after the journal's sync: says '$(cat "$dir/err")'"
cmp -s "$dir/lord/PLAYER.DAT" "$work/new.dat" || fail "SIGTERM after the journal's sync: not the new file"
[ "$(names "$dir")" = "PLAYER.DAT " ] || fail "SIGTERM after the journal's sync: left $(names "$dir")"

dir=$work/term-early
fresh "$dir"
(cd "$dir" && strace -qq -o /dev/null -e inject=fallocate:signal=TERM:when=1 "$heroform" "${job[@]}" \
  >out 2>err) 2>/dev/null && rc=0 || rc=$?
[ "$rc" = 143 ] || fail "SIGTERM before the write: exit $rc, not 143"
cmp -s "$dir/lord/PLAYER.DAT" "$work/old.dat" || fail "SIGTERM before the write: the file changed"
[ "$(names "$dir")" = "PLAYER.DAT " ] || fail "SIGTERM before the write: left $(names "$dir")"

# --- --recover, with a record that another program changed since ---
# Lays out $1 as a kill -9 of the job at the player file's sync (the
# journal's rest, its head and its directory are synced before) leaves it.
killed() {
  fresh "$1"
  (cd "$1" && strace -qq -o /dev/null -e inject=fsync:signal=KILL:when=4 "$heroform" "${job[@]}" \
    >/dev/null 2>&1) 2>/dev/null || true
  rm -f "$1/lord/player.daX"  # the killed run's lock file, not to wait for
}
dir=$work/recover
killed "$dir"
cp "$dir/lord/PLAYER.JNL" "$work/journal" || fail "a kill after the write left no journal"
# Account 5's Gems (bytes 156 and 157) set to 777 by another program.
printf '\x09\x03' | dd of="$dir/lord/PLAYER.DAT" bs=1 seek=$((5 * 236 + 156)) conv=notrunc 2>/dev/null
cp "$dir/lord/PLAYER.DAT" "$work/other.dat"
rm -f "$dir/lord/player.daX"  # the killed run's lock file, not to wait for
(cd "$dir" && "$heroform" --recover lord >out 2>err) && rc=0 || rc=$?
[ "$rc" = 0 ] || fail "--recover: exit $rc, not 0"
printf 'lord/PLAYER.DAT: rolled back 19 records of a change a run left unfinished; kept 1 changed by another program since\n' |
  cmp -s - "$dir/out" || fail "--recover prints '$(cat "$dir/out")'"
printf 'heroform: warning: lord/PLAYER.DAT: record of account 5 was changed by another program since an unfinished run wrote it; kept as it is; the same change covered the records of accounts 0 to 4, 6 to 9, 20 to 29\n' |
  cmp -s - "$dir/err" || fail "--recover says '$(cat "$dir/err")'"
{ head -c $((5 * 236)) "$work/old.dat"; tail -c +$((5 * 236 + 1)) "$work/other.dat" | head -c 236
  tail -c +$((6 * 236 + 1)) "$work/old.dat"; } >"$work/want.dat"
cmp -s "$dir/lord/PLAYER.DAT" "$work/want.dat" || fail "--recover: not the old file with account 5 kept"
[ "$(names "$dir")" = "PLAYER.DAT " ] || fail "--recover: left $(names "$dir")"
(cd "$dir" && "$heroform" --recover lord >out 2>err) && rc=0 || rc=$?
[ "$rc" = 0 ] && [ "$(cat "$dir/out")" = "lord/PLAYER.DAT: nothing to roll back" ] && [ ! -s "$dir/err" ] ||
  fail "--recover with no journal: exit $rc, '$(cat "$dir/out")', '$(cat "$dir/err")'"

# --- journals that are not the player file's ---
# Each: how it is laid out, and the reason the messages give.
foreign() {
  local name=$1 why=$2
  dir=$work/foreign-$name
  killed "$dir"
  cp "$work/new.dat" "$dir/lord/PLAYER.DAT"
  case $name in
    size) printf 'x' >>"$dir/lord/PLAYER.JNL" ;;
    checksum) printf 'Z' | dd of="$dir/lord/PLAYER.JNL" bs=1 seek=300 conv=notrunc 2>/dev/null ;;
    head) printf 'Z' | dd of="$dir/lord/PLAYER.JNL" bs=1 seek=40 conv=notrunc 2>/dev/null ;;
    older) printf '3' | dd of="$dir/lord/PLAYER.JNL" bs=1 seek=6 conv=notrunc 2>/dev/null ;;
    link)
      mv "$dir/lord/PLAYER.JNL" "$dir/journal"
      ln -s ../journal "$dir/lord/PLAYER.JNL" ;;
    user) chown 5001:5001 "$dir/lord/PLAYER.JNL" ;;
    another) cp "$work/journal" "$dir/lord/PLAYER.JNL" ;;  # of a file of the same size
    sparse) rm "$dir/lord/PLAYER.JNL" && truncate -s 3G "$dir/lord/PLAYER.JNL" ;;
  esac
  local sums
  sums=$(cd "$dir" && find . -type f -o -type l | LC_ALL=C sort | xargs md5sum)
  (cd "$dir" && "$heroform" "${job[@]}" >out 2>err) && rc=0 || rc=$?
  [ "$rc" = 2 ] || fail "journal $name: --set exits $rc, not 2"
  printf 'heroform: lord/PLAYER.JNL: %s; no journal of this player file'"'"'s, left alone (heroform --recover --set-aside lord/ sets it aside); nothing changed\n' "$why" |
    cmp -s - "$dir/err" || fail "journal $name: --set says '$(cat "$dir/err")'"
  (cd "$dir" && "$heroform" --recover lord >out 2>err) && rc=0 || rc=$?
  [ "$rc" = 2 ] && [ ! -s "$dir/out" ] || fail "journal $name: --recover exits $rc, prints '$(cat "$dir/out")'"
  (cd "$dir" && "$heroform" --get Kids lord 0 >out 2>err) && rc=0 || rc=$?
  [ "$rc" = 0 ] && grep -qF "heroform: warning: lord/PLAYER.JNL: $why" "$dir/err" ||
    fail "journal $name: --get exits $rc, says '$(cat "$dir/err")'"
  rm -f "$dir/out" "$dir/err"
  [ "$(cd "$dir" && find . -type f -o -type l | LC_ALL=C sort | xargs md5sum)" = "$sums" ] ||
    fail "journal $name: a file changed"
  # Set aside under a name with the time, never deleted; writes go on.
  [ "$name" = link ] && return 0
  (cd "$dir" && "$heroform" --recover --set-aside lord >out 2>err) && rc=0 || rc=$?
  local aside
  aside=$(cd "$dir/lord" && ls PLAYER.JNL.* 2>/dev/null || true)
  [ "$rc" = 0 ] && [ -n "$aside" ] && [ ! -e "$dir/lord/PLAYER.JNL" ] &&
    grep -qF "heroform: warning: lord/PLAYER.JNL: $why; no journal of this player file's, set aside as lord/$aside" "$dir/err" ||
    fail "journal $name: --recover --set-aside exits $rc, leaves '$(names "$dir")', says '$(cat "$dir/err")'"
  (cd "$dir" && "$heroform" "${job[@]}" >out 2>err) && rc=0 || rc=$?
  [ "$rc" = 0 ] || fail "journal $name: the job after --set-aside exits $rc: $(cat "$dir/err")"
  return 0
}
length=$(stat -c %s "$work/journal")
foreign size "of $((length + 1)) bytes, not the $length its 20 records take"
foreign checksum "its checksum fails"
foreign head "its head's checksum fails"
foreign older "a journal of an older form of heroform's"
foreign link "is no regular file (a symbolic link, say)"
[ "$(id -u)" = 0 ] && foreign user "belongs to another user, who may not write the player file"
foreign another "is the journal of another file (device $(stat -c %d "$work/recover/lord/PLAYER.DAT"), inode $(stat -c %i "$work/recover/lord/PLAYER.DAT"))"
foreign sparse "of 3221225472 bytes, longer than any journal of this player file"

# --- a journal renamed away while the run writes, and brought back ---
dir=$work/renamed
fresh "$dir"
(cd "$dir" && strace -qq -o /dev/null -e inject=pwrite64:delay_enter=300000:when=3 "$heroform" "${job[@]}" \
  >out 2>err) & pid=$!
for _ in $(seq 100); do [ -e "$dir/lord/PLAYER.JNL" ] && break; sleep 0.01; done
sleep 0.1
mv "$dir/lord/PLAYER.JNL" "$dir/away.jnl" 2>/dev/null || fail "renamed: no journal to rename away"
wait "$pid" && rc=0 || rc=$?
[ "$rc" = 0 ] || fail "renamed: the job exits $rc: $(cat "$dir/err")"
grep -qF "its name had gone (renamed away) when the change was complete" "$dir/err" ||
  fail "renamed: the job says '$(cat "$dir/err")'"
mv "$dir/away.jnl" "$dir/lord/PLAYER.JNL"
(cd "$dir" && "$heroform" --list lord >out 2>err) && rc=0 || rc=$?
[ "$rc" = 0 ] && grep -qF "removed the journal, which holds no change" "$dir/err" ||
  fail "renamed, brought back: --list exits $rc, says '$(cat "$dir/err")'"
cmp -s "$dir/lord/PLAYER.DAT" "$work/new.dat" || fail "renamed, brought back: not the new file"

# --- a player file whose name is a symbolic link: followed only where the
# link is root's or the file's owner's ---
if [ "$(id -u)" = 0 ]; then
  dir=$work/link
  fresh "$dir"
  mv "$dir/lord/PLAYER.DAT" "$dir/victim.dat"
  ln -s ../victim.dat "$dir/lord/PLAYER.DAT"
  chown -h 5001:5001 "$dir/lord/PLAYER.DAT"
  (cd "$dir" && "$heroform" "${job[@]}" >out 2>err) && rc=0 || rc=$?
  [ "$rc" = 2 ] && printf "heroform: lord/PLAYER.DAT: is a symbolic link of user 5001 to a file of user 0; followed only where the link is root's or the file's owner's; nothing changed\n" |
    cmp -s - "$dir/err" || fail "a stranger's link: exits $rc, says '$(cat "$dir/err")'"
  cmp -s "$dir/victim.dat" "$work/old.dat" || fail "a stranger's link: the file it leads to changed"
  chown -h 0:0 "$dir/lord/PLAYER.DAT"
  (cd "$dir" && "$heroform" "${job[@]}" >out 2>err) && rc=0 || rc=$?
  [ "$rc" = 0 ] && cmp -s "$dir/victim.dat" "$work/new.dat" || fail "root's link: exits $rc, $(cat "$dir/err")"
fi

# --- node users, as bare uids of one group: a change that one node user's
# run left unfinished is rolled back by another who may write the player
# file; one who may only read it reads the records as before that change;
# a stranger's journal is left alone ---
if [ "$(id -u)" = 0 ]; then
  as() { local uid=$1 gid=$2; shift 2; setpriv --reuid="$uid" --regid="$gid" --clear-groups "$@"; }
  nodes() {
    fresh "$1"
    chgrp -R 5000 "$1" && chmod 2775 "$1/lord" && chmod 664 "$1/lord/PLAYER.DAT" && chmod 755 "$1"
    (cd "$1" && umask 002 && as 5001 5000 strace -qq -o /dev/null -e inject=fsync:signal=KILL:when=4 \
      "$heroform" "${job[@]}" >/dev/null 2>&1) 2>/dev/null || true
    rm -f "$1/lord/player.daX"
    [ -e "$1/lord/PLAYER.JNL" ] || fail "node users: the killed run left no journal"
    [ "$(stat -c %g:%a "$1/lord/PLAYER.JNL")" = 5000:664 ] ||
      fail "node users: the journal is $(stat -c %g:%a "$1/lord/PLAYER.JNL"), not the player file's group and mode"
  }
  dir=$work/nodes-reader
  nodes "$dir"
  (cd "$dir" && as 5003 5003 "$heroform" --get Kids lord 0 >out 2>err) && rc=0 || rc=$?
  [ "$rc" = 0 ] && [ "$(cat "$dir/out")" = "$(cd "$work/clean" && cp "$work/old.dat" lord/PLAYER.DAT && "$heroform" --get Kids lord 0)" ] &&
    grep -qF "read as before that change, which heroform --recover lord/ by a user who may write the player file rolls back" "$dir/err" ||
    fail "node users: a reader's --get exits $rc, prints '$(cat "$dir/out")', says '$(cat "$dir/err")'"
  cmp -s "$dir/lord/PLAYER.DAT" "$work/new.dat" || fail "node users: a reader changed the file"
  [ -e "$dir/lord/PLAYER.JNL" ] || fail "node users: a reader removed the journal"
  (cd "$dir" && umask 002 && as 5002 5000 "$heroform" --recover lord >out 2>err) && rc=0 || rc=$?
  [ "$rc" = 0 ] && cmp -s "$dir/lord/PLAYER.DAT" "$work/old.dat" && [ "$(names "$dir")" = "PLAYER.DAT " ] ||
    fail "node users: another node user's --recover exits $rc, leaves $(names "$dir"): $(cat "$dir/err")"
  dir=$work/nodes-stranger
  nodes "$dir"
  chown 5009:5009 "$dir/lord/PLAYER.JNL"
  (cd "$dir" && as 5002 5000 "$heroform" "${job[@]}" >out 2>err) && rc=0 || rc=$?
  [ "$rc" = 2 ] && grep -qF "belongs to another user, who may not write the player file" "$dir/err" ||
    fail "node users: a stranger's journal: the job exits $rc, says '$(cat "$dir/err")'"
  cmp -s "$dir/lord/PLAYER.DAT" "$work/new.dat" || fail "node users: a stranger's journal changed the file"
fi

# --- a game directory that may be written but not read (0733): the journal's
# entry is made durable by syncfs on its handle ---
if [ "$(id -u)" = 0 ]; then
  dir=$work/unreadable
  fresh "$dir"
  mv "$dir/lord/PLAYER.DAT" "$dir/lord/player.dat"
  chown 5001:5001 "$dir/lord/player.dat"
  chmod 0733 "$dir/lord"
  (cd "$dir" && strace -f -qq -e trace=syncfs -o "$work/unreadable.trace" \
    setpriv --reuid=5001 --regid=5001 --clear-groups "$heroform" "${job[@]}" >out 2>err) && rc=0 || rc=$?
  [ "$rc" = 0 ] && grep -q '^[0-9]* *syncfs([0-9]*) *= 0' "$work/unreadable.trace" ||
    fail "an unreadable directory: exits $rc, syncs '$(cat "$work/unreadable.trace")': $(cat "$dir/err")"
  cmp -s "$dir/lord/player.dat" "$work/new.dat" || fail "an unreadable directory: not the new file"
  chmod 0755 "$dir/lord"
fi

echo "journal: kill -9 at $points points; $failed faults"
[ "$failed" = 0 ]
