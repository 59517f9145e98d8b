#!/bin/bash
# Loopback servers and FUSE clients of one shared game directory, for the
# shared-directory tests (make test-shares). Nothing here may reach beyond
# this machine: `run` enters a network and mount namespace of its own
# (unshare), brings up only its loopback, and runs `inner` there; leaving
# the namespace takes every mount and address of it along.
#
#   tools/shares.sh run [heroform [heroform.exe]]   the whole of make test-shares
#   tools/shares.sh up DIR        inside a namespace: servers and mounts of DIR/share
#   tools/shares.sh view DIR M    the path of DIR/share through mount M
#   tools/shares.sh down DIR      stops and unmounts what `up` started
#
# `up` makes, under DIR: share/ (the directory shared); a throwaway sshd on
# 127.0.0.1:$SSH_PORT with its own host key, config and a key for root, and
# four sshfs mounts of share/: mnt/ssh-nocache-1 and -2 without the client's
# caches, mnt/ssh-default-1 and -2 with its defaults; a throwaway smbd on
# 127.0.0.1:$SMB_PORT with its own smb.conf and state directories (started
# with setsid, stopped by its own process group) sharing share/ as Windows
# machines use it, and four smbnetfs mounts of it: mnt/smb-nocache-1 and -2
# (no entry and attribute caching, direct_io), mnt/smb-default-1 and -2.
# The pids are kept in DIR/pids.
set -u
cd "$(dirname "$0")/.."
SSH_PORT=2222
SMB_PORT=4450
SSH_CACHE_OFF=dir_cache=no,entry_timeout=0,attr_timeout=0,negative_timeout=0,ac_attr_timeout=0
SMB_CACHE_OFF=entry_timeout=0,attr_timeout=0,negative_timeout=0,direct_io

say() { echo "heroform shares: $*" >&2; }

# The shared directory through one of the mounts. libsmbclient dials port
# 445 unless the port is part of the path.
view() {
  case $2 in
    smb-*) echo "$1/mnt/$2/127.0.0.1:$SMB_PORT/share" ;;
    *) echo "$1/mnt/$2" ;;
  esac
}

# Waits up to 10 s for a mount (or a file) to show up.
wait_for() {
  for _ in $(seq 100); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  say "$1 did not appear"
  return 1
}

is_mount() { mountpoint -q "$1" 2>/dev/null; }

# Mounts DIR/mnt/NAME with a FUSE client kept in the foreground, so that
# its pid is known and `down` can end it even where the mount is gone.
mount_with() {
  local dir=$1 name=$2
  shift 2
  mkdir -p "$dir/mnt/$name"
  "$@" "$dir/mnt/$name" -f </dev/null >"$dir/mnt-$name.log" 2>&1 &
  echo "$1 $!" >>"$dir/pids"
  for _ in $(seq 100); do
    is_mount "$dir/mnt/$name" && return 0
    kill -0 "$!" 2>/dev/null || break
    sleep 0.1
  done
  say "$* $dir/mnt/$name did not mount (see $dir/mnt-$name.log)"
  return 1
}

up_ssh() {
  local d=$1/ssh
  mkdir -p "$d" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$d/host_key" || return 1
  ssh-keygen -q -t ed25519 -N '' -f "$d/root_key" || return 1
  cp "$d/root_key.pub" "$d/authorized_keys"
  cat >"$d/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $SSH_PORT
HostKey $d/host_key
PidFile $d/sshd.pid
AuthorizedKeysFile $d/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
EOF
  /usr/sbin/sshd -f "$d/sshd_config" -E "$d/sshd.log" || return 1
  wait_for "$d/sshd.pid" || return 1
  echo "sshd $(cat "$d/sshd.pid")" >>"$1/pids"
  local common=IdentityFile=$d/root_key,port=$SSH_PORT,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null
  local n
  for n in 1 2; do
    mount_with "$1" ssh-nocache-$n sshfs -o "$common,$SSH_CACHE_OFF" "root@127.0.0.1:$1/share" || return 1
    mount_with "$1" ssh-default-$n sshfs -o "$common" "root@127.0.0.1:$1/share" || return 1
  done
}

up_smb() {
  local d=$1/smb
  mkdir -p "$d"/{private,lock,pid,state,cache,ncalrpc,home/.smb}
  cat >"$d/smb.conf" <<EOF
[global]
  server role = standalone server
  interfaces = lo
  bind interfaces only = yes
  smb ports = $SMB_PORT
  disable netbios = yes
  private dir = $d/private
  lock directory = $d/lock
  pid directory = $d/pid
  state directory = $d/state
  cache directory = $d/cache
  ncalrpc dir = $d/ncalrpc
  log file = $d/smbd.log
  passdb backend = tdbsam:$d/private/passdb.tdb
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = $1/share
  read only = no
  case sensitive = no
  preserve case = yes
  short preserve case = yes
EOF
  printf 'heroform\nheroform\n' | smbpasswd -c "$d/smb.conf" -s -a root >/dev/null || return 1
  setsid /usr/sbin/smbd --foreground --no-process-group -s "$d/smb.conf" \
    </dev/null >"$d/smbd.out" 2>&1 &
  echo "smbd $!" >>"$1/pids"
  # libsmbclient reads the client's smb.conf and smbnetfs its own file
  # from $HOME/.smb.
  cat >"$d/home/.smb/smb.conf" <<EOF
[global]
  client min protocol = SMB2
  lock directory = $d/home
  state directory = $d/home
  cache directory = $d/home
  private dir = $d/home
EOF
  cat >"$d/home/.smb/smbnetfs.conf" <<EOF
auth "root" "heroform"
smb_query_browsers false
show_hidden_hosts true
EOF
  chmod 600 "$d/home/.smb/smbnetfs.conf"
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$SMB_PORT) 2>/dev/null && break
    sleep 0.1
  done
  local n
  for n in 1 2; do
    HOME=$d/home mount_with "$1" smb-nocache-$n smbnetfs -o "$SMB_CACHE_OFF" || return 1
    HOME=$d/home mount_with "$1" smb-default-$n smbnetfs || return 1
    wait_for "$(view "$1" "smb-nocache-$n")/." || return 1
    wait_for "$(view "$1" "smb-default-$n")/." || return 1
  done
}

up() {
  mkdir -p "$1/share" "$1/mnt"
  : >"$1/pids"
  up_ssh "$1" || { say "sshd or sshfs could not be started (see $1/ssh)"; return 1; }
  up_smb "$1" || { say "smbd or smbnetfs could not be started (see $1/smb)"; return 1; }
}

# Unmounts, then ends every process that `up` started, by its pid (smbd by
# its process group), waiting up to 5 s for each before it is killed.
down() {
  local m
  for m in "$1"/mnt/*; do
    is_mount "$m" && { fusermount3 -u "$m" 2>/dev/null || umount -l "$m"; }
  done
  [ -f "$1/pids" ] || return 0
  local name pid target
  while read -r name pid; do
    target=$pid
    [ "$name" = smbd ] && target=-$pid
    kill -TERM -- "$target" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 -- "$target" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "$target" 2>/dev/null
  done <"$1/pids"
  rm -f "$1/pids"
  # smbd starts samba-dcerpcd and its workers in sessions of their own;
  # they are known by this set-up's own configuration file.
  for pid in $(pgrep -f -- "$1/smb/smb.conf"); do
    kill -TERM "$pid" 2>/dev/null
  done
  return 0
}

# Why the shares cannot be tried here, if they cannot: the line to print.
missing() {
  [ -c /dev/fuse ] || { echo "no /dev/fuse"; return; }
  local p
  for p in /usr/sbin/sshd sshfs /usr/sbin/smbd smbnetfs fusermount3 ip; do
    command -v "$p" >/dev/null 2>&1 || { echo "$p is not installed"; return; }
  done
  unshare --net --mount true 2>/dev/null || echo "no network namespace can be made"
}

case ${1:-} in
  up) up "$2" ;;
  view) view "$2" "$3" ;;
  down) down "$2" ;;
  run)
    shift
    if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null 2>&1; then
      say "not root, or no setpriv: the shared-directory tests were skipped"
      exit 0
    fi
    why=$(missing)
    if [ -n "$why" ]; then
      say "$why: only the multi-user scenes run; the network shares were skipped"
      SHARES_NETWORK=no exec tests/shares/scenes.sh "$@"
    fi
    SHARES_NETWORK=yes exec unshare --net --mount --propagation private "$0" inner "$@"
    ;;
  inner)
    shift
    ip link set lo up || exit 1
    exec tests/shares/scenes.sh "$@"
    ;;
  *)
    echo "usage: tools/shares.sh run [heroform [heroform.exe]] | up DIR | view DIR MOUNT | down DIR" >&2
    exit 1
    ;;
esac
