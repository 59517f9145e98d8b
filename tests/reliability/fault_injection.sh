#!/bin/bash
# Fails, one run at a time, every file-system call that heroform makes on its
# way through mode R, mode W and --set of every account, at each of its occurrences, with the errors
# a disk can give, by running the real binary under strace's fault injection.
# After each fault: exit code 2 with one line that names the error, or 0
# where the program may absorb the fault (then the job is done, and what it
# absorbed is reported on standard error); the player file and the text
# file are each the old one or the whole new one; no temporary file is
# left; no lock file is left unless the fault was on deleting it.
#
# usage: fault_injection.sh HEROFORM PLAYER.DAT
set -eu

heroform=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
players=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
command -v strace >/dev/null || { echo "strace is missing (tools/install-deps.sh test installs it)"; exit 1; }

# The calls through which heroform reaches files, by any of their names on
# this machine, and the errors that each of them can really give. EINTR is
# given only where the call can be interrupted; the program retries it.
calls=openat,open,creat,read,pread64,write,pwrite64,fsync,fdatasync,close,rename,renameat,renameat2
calls=$calls,unlink,unlinkat,link,linkat,stat,lstat,fstat,newfstatat,statx,getdents64,getdents,flock
calls=$calls,fcntl,fcntl64,fallocate,prlimit64,getrlimit,fchmod,fchown,ftruncate
errors_for() {
  case $1 in
    open | openat | creat) echo EACCES EIO ENOSPC EINTR ;;
    read | pread64) echo EIO EINTR ;;
    write | pwrite64 | fsync | fdatasync) echo EIO ENOSPC EINTR ;;
    close) echo EIO ENOSPC EINTR ;;
    rename* | link*) echo EIO ENOSPC EACCES ;;
    unlink*) echo EIO EACCES ;;
    getdents*) echo EIO ;;
    flock) echo ENOLCK EINTR ;;
    fcntl*) echo ENOLCK EINVAL EINTR ;;
    fallocate) echo ENOSPC EOPNOTSUPP EIO ;;
    fchmod | fchown | ftruncate) echo EIO EPERM ;;
    *) echo EIO EACCES ;;
  esac
}

work=$(mktemp -d "${TMPDIR:-/tmp}/heroform-faults-XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# Another user for the export in place: a bare uid and gid, running a copy
# of the binary that it can reach (the build tree may lie below a
# directory of mode 0700).
chmod 0755 "$work"
mkdir "$work/bin"
cp "$heroform" "$work/bin/heroform"
chmod 0755 "$work/bin" "$work/bin/heroform"
user=(setpriv --reuid=5001 --regid=5001 --clear-groups)
others_reach=yes
[ "$(id -u)" = 0 ] && "${user[@]}" test -x "$work/bin/heroform" || others_reach=no

# A text file that changes account 1: a name, a number, a 32-bit number.
mkdir "$work/export"
(cd "$work/export" && "$heroform" R 0 1 "$(dirname "$players")/")
sed -e 's/^Name .*/Name Faulted\r/' -e 's/^HitPoints .*/HitPoints 123\r/' \
  -e 's/^GoldInBank .*/GoldInBank 987654321\r/' "$work/export/heroform.0" >"$work/changes"
cmp -s "$work/changes" "$work/export/heroform.0" && { echo "the change file changes nothing"; exit 1; }

# The cases: mode, node, player file name, the text file beforehand,
# whether a lock file left behind by someone else must be taken over first,
# and who runs it: root, or another user in a directory of root's that it
# may not write, over a text file of its own, which is then written in
# place.
#   name     mode node player      text     stale user
cases="
R-found    R    0    PLAYER.DAT  old      no    root
R-exact    R    12   player.dat  none     no    root
W-found    W    0    PLAYER.DAT  changes  no    root
W-exact    W    7    player.dat  changes  no    root
R-takeover R    3    player.dat  old      yes   root
R-inplace  R    5    player.dat  own      no    other
S-all      S    0    player.dat  none     no    root
"

# Lays out a case in directory $1: the game directory lord/ and the text file.
setup() {
  local dir=$1
  mkdir -p "$dir/lord"
  cp "$players" "$dir/lord/$player"
  case $text in
    old) # another user's, of a mode the umask does not give: its
      # replacement gives the new file both
      printf 'an older export\r\n' >"$dir/$textfile"
      chmod 0640 "$dir/$textfile"
      if [ "$(id -u)" = 0 ]; then chown 65534:65534 "$dir/$textfile"; fi ;;
    changes) cp "$work/changes" "$dir/$textfile" ;;
    own)
      printf 'an older export\r\n' >"$dir/$textfile"
      chown 5001:5001 "$dir/$textfile" ;;
  esac
  if [ "$stale" = yes ]; then printf 'left behind\n' >"$dir/lord/player.daX"; fi
  if [ "$runs_as" = other ]; then
    chmod 0777 "$dir/lord"
    chmod 0666 "$dir/lord/$player"
    chmod 0555 "$dir"
  fi
  return 0
}

# The trace file $1 that strace, run by the case's user, writes.
trace_file() {
  : >"$1"
  [ "$runs_as" = root ] || chown 5001:5001 "$1"
  echo "$1"
}

# Prints one line per file of a case directory: its name and checksum.
state() {
  (cd "$1" && find . -type f | LC_ALL=C sort | xargs -r md5sum)
}

# Tells whether file $1 of the run is as it was before the run (old), as a
# run without faults leaves it (new), both (the job does not change it), or
# neither. An absent file matches a state that lacks it. The run's files
# are in the array "now", the case's in "before" and "after".
which_state() {
  local sum=${now[$1]:-absent} old=${before[$1]:-absent} new=${after[$1]:-absent}
  if [ "$sum" = "$old" ] && [ "$sum" = "$new" ]; then echo both
  elif [ "$sum" = "$old" ]; then echo old
  elif [ "$sum" = "$new" ]; then echo new
  else echo neither; fi
}

# Reads a state listing ("checksum  ./name" lines) into the array named $1.
load_state() {
  local -n into=$1
  local sum name
  into=()
  while read -r sum name; do into[$name]=$sum; done
}

# What names a call as strace shows it: the call and the file it is on (its
# descriptor, or its path with the process id of temporary names left out).
normal() {
  printf '%s\n' "$1" | sed -E -e 's/^([a-z0-9_]*at\((AT_FDCWD|[0-9]+), "[^"]*").*/\1/; t done' \
    -e 's/^([a-z0-9_]+\([^,)]*).*/\1/' -e ':done' -e 's/\.tmp[0-9]+/.tmpPID/g'
}

jobs=$(nproc 2>/dev/null || echo 2)
declare -A now before after
tried=0
failed=0
exit2=0
absorbed=0
absorbed_reported=0
updated_then_failed=0
summary=""

fail() {
  echo "FAULT $label: $*"
  sed 's/^/  stderr: /' "$run_dir.err"
  sed 's/^/  stdout: /' "$run_dir.out"
  (cd "$run_dir" && find . | LC_ALL=C sort | sed 's/^/  file: /')
  failed=$((failed + 1))
}

# The words for an error, as the program gives them.
why() {
  case $1 in
    EIO) echo "Input/output error" ;;
    ENOSPC) echo "No space left on device" ;;
    EACCES) echo "Permission denied" ;;
    EPERM) echo "Operation not permitted" ;;
    *) echo "$1" ;;
  esac
}

# Checks the run in $run_dir that ended with $rc against the case's rules.
check() {
  local lockname=lord/player.daX textlock="heroform.${node%?}X"
  local player_state text_state entry errlines
  load_state now < <(state "$run_dir")
  player_state=$(which_state "./lord/$player")
  text_state=$(which_state "./$textfile")
  # A lock file left behind that the run took over is told on a line of its own.
  errlines=$(grep -cvF ' was left behind by a run that is gone; taken over' "$run_dir.err" || true)

  # Nothing but the data files and lock files may be there.
  while read -r entry; do
    case $entry in
      "./lord/$player" | "./$textfile") ;;
      "./$lockname")
        if grep -qF "cannot remove lock file $lockname" "$run_dir.err"; then :
        elif [ "$stale" = yes ] && grep -qF -e "cannot create lock file $lockname" \
          -e "cannot take over lock file $lockname" \
          -e "$lockname: cannot check whether this lock file is left behind" "$run_dir.err" &&
          [ "$(which_state "./$lockname")" != neither ]; then :
        else fail "lock file $entry left"; return; fi ;;
      "./lord/player.jnl")
        # A journal kept since the change is not confirmed: the next run
        # rolls the change back, as the message says. One made inert (its
        # head zero bytes) that could not be removed, or whose inert head is
        # not confirmed, rolls back nothing.
        if grep -qF -e "lord/player.jnl: cannot remove the journal of the change made, which is inert" \
          -e "the journal lord/player.jnl is not confirmed inert on the disk" "$run_dir.err"; then
          [ "$(head -c 236 "$run_dir/lord/player.jnl" | tr -d '\0' | wc -c)" -eq 0 ] ||
            { fail "journal $entry left, not inert"; return; }
        else
          grep -qF "the journal lord/player.jnl is kept, so that the next run rolls the change back" "$run_dir.err" ||
            { fail "journal $entry left"; return; }
        fi ;;
      "./$textlock")
        grep -qF "cannot remove lock file $textlock" "$run_dir.err" || { fail "lock file $entry left"; return; } ;;
      *) fail "file $entry left"; return ;;
    esac
  done < <(printf '%s\n' "${!now[@]}")

  [ "$player_state" != neither ] || { fail "player file half-written"; return; }
  [ "$text_state" != neither ] || { fail "text file neither the old nor the new one"; return; }
  case $rc in
    0)
      [ "$player_state" != old ] && [ "$text_state" != old ] || { fail "exit 0 but the job was not done"; return; }
      if [ "$errlines" -gt 0 ]; then
        # (the --set of mode S holds a little gold at the field's range: told once)
        grep -vF ' was left behind by a run that is gone; taken over' "$run_dir.err" |
          grep -qvE '^heroform: warning: (cannot ((create|remove|take over) lock file |lock )|GoldInBank-=5: held at the field.s range|lord/player.jnl: cannot remove the journal of the change made, which is inert)' &&
          { fail "exit 0 with an unexpected message"; return; }
        absorbed_reported=$((absorbed_reported + 1))
      fi
      [ -s "$run_dir.out" ] && { fail "exit 0 with output"; return; }
      absorbed=$((absorbed + 1)) ;;
    2)
      [ "$errlines" -eq 1 ] && grep -qE "^heroform: .+: $(why "$errno")\$" "$run_dir.err" ||
        { fail "exit 2 without one line 'heroform: what: $(why "$errno")'"; return; }
      if [ "$player_state" = new ] && [ "$mode" != R ]; then
        updated_then_failed=$((updated_then_failed + 1))  # written, then the sync or close failed
      elif [ "$text_state" = new ] && [ "$mode" = R ] && grep -qE ': (written|rewritten in place) but not confirmed on the disk: ' "$run_dir.err"; then
        updated_then_failed=$((updated_then_failed + 1))  # renamed or written in place, then a sync or close failed
      elif [ "$player_state" = new ] || [ "$text_state" = new ]; then
        fail "exit 2 but a file was changed"; return
      fi
      if [ -s "$run_dir.out" ] && ! printf 'Shared open of %s failed!\nNotify the sysop!\n\n' "$textfile" | cmp -s - "$run_dir.out"; then
        fail "unexpected output"; return
      fi
      exit2=$((exit2 + 1)) ;;
    *) fail "exit code $rc"; return ;;
  esac
}

while read -r name mode node player text stale runs_as; do
  [ -n "$name" ] || continue
  as=()
  if [ "$runs_as" = other ]; then
    if [ "$others_reach" = no ]; then
      echo "fault injection: skipped $name: not run as root, or uid 5001 cannot reach $work"
      continue
    fi
    as=("${user[@]}")
  fi
  textfile=heroform.$node
  # The words after the program; mode S is a --set of every account.
  args=("$mode" "$node" 1 lord)
  [ "$mode" = S ] && args=(--set HitPoints+=7 --set Name=Faulted --set GoldInBank-=5 --clamp lord all)
  case_dir=$work/$name
  mkdir "$case_dir"

  # One run without faults lists the calls, and gives the finished state.
  setup "$case_dir/clean"
  state "$case_dir/clean" >"$case_dir/before.sums"
  (cd "$case_dir/clean" && "${as[@]}" strace -qq -o "$(trace_file "$case_dir/trace")" \
    -e "trace=$calls,rt_sigprocmask" "$work/bin/heroform" "${args[@]}") ||
    { echo "$name: the run without faults failed"; exit 1; }
  state "$case_dir/clean" >"$case_dir/after.sums"
  load_state before <"$case_dir/before.sums"
  load_state after <"$case_dir/after.sums"

  # The program's own calls begin where it first holds back signals, before
  # its first lock; the calls before are the loader's. Where a left-behind
  # lock is taken over, the points begin where the take-over opens the
  # player file to lock its take-over byte (the looks of the wait before it
  # are the same ones over and over), and leave out the calls that each
  # look makes (it opens the lock file, asks for its attributes and closes
  # it): how many looks the wait takes varies from run to run, and so does
  # the number of every such call after it.
  start='^rt_sigprocmask'
  skip=
  [ "$stale" = yes ] && start='^openat\\(.*player\\.dat", O_RDWR' skip='^(newfstatat|openat|close)$'
  points=$(awk -v start="$start" -v skip="$skip" '
    { call = $0; sub(/\(.*/, "", call); if (call == "" || call ~ /^[+-]/) next }
    $0 ~ start { started = 1 }
    call != "rt_sigprocmask" {
      seen[call]++
      if (started && !(skip != "" && call ~ skip)) { sub(/ = .*/, ""); print call, seen[call], $0 }
    }
  ' "$case_dir/trace")

  count=0
  while read -r call n line; do
    for errno in $(errors_for "$call"); do
      count=$((count + 1))
      run_dir=$case_dir/$count
      setup "$run_dir"
      (
        cd "$run_dir" && rc=0 && "${as[@]}" strace -qq -o "$(trace_file "$run_dir.trace")" \
          -e "trace=$call" -e "inject=$call:error=$errno:when=$n" "$work/bin/heroform" \
          "${args[@]}" >"$run_dir.out" 2>"$run_dir.err" || rc=$?
        echo "$rc" >"$run_dir.rc"
      ) &
      echo "$call $n $errno $line" >"$run_dir.point"
      # As many runs at once as there are cores; a take-over waits three
      # seconds first, so those runs all go at once.
      if [ "$stale" = no ] && [ $((count % jobs)) = 0 ]; then wait; fi
    done
  done <<<"$points"
  wait

  for ((i = 1; i <= count; i++)); do
    run_dir=$case_dir/$i
    read -r call n errno line <"$run_dir.point"
    rc=$(cat "$run_dir.rc")
    label="$name $call#$n $errno (exit $rc)"
    # The fault must have hit the call it was meant for.
    hit=$(grep -F '(INJECTED)' "$run_dir.trace" | sed 's/ = .*//')
    if [ "$(normal "$hit")" != "$(normal "$line")" ]; then
      fail "the fault hit $hit, not $line"
      continue
    fi
    check
  done
  tried=$((tried + count))
  summary="$summary  $name: $count fault points over $(echo "$points" | wc -l) calls ($(echo "$points" | awk '{print $1}' | sort | uniq -c | awk '{printf "%s %s, ", $2, $1}' | sed 's/, $//'))
"
done <<<"$cases"

printf 'fault injection: %d fault points tried\n%s' "$tried" "$summary"
echo "  ended with exit code 2: $exit2 (a file written, then its sync, close or the sync of its directory failed: $updated_then_failed)"
echo "  absorbed with exit code 0, job done: $absorbed (reported on standard error: $absorbed_reported)"
echo "  broken promises: $failed"
[ "$failed" -eq 0 ]
