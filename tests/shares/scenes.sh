#!/bin/bash
# The concurrency scenes (tests/concurrency) on shared game directories:
# nodes as several users of one group on this machine, then, where
# tools/shares.sh could make its namespace, the same directory through
# sshfs and SMB mounts (heroform on Linux, and heroform.exe under wine on
# the SMB mounts), each with what tests/shares/share_probe sees of the file
# system. Started by `tools/shares.sh run`, inside the namespace when
# SHARES_NETWORK is yes. Prints the figures and ends 0 only when every
# scene passed.
#
#   tests/shares/scenes.sh [heroform [heroform.exe]]
#
# SHARES_ONLY=text runs only the scenes and probes whose label holds it.
set -u
# What heroform prints is compared byte for byte: in the C locale, whatever
# the machine's is.
LC_ALL=C
export LC_ALL
cd "$(dirname "$0")/../.."
here=$(pwd)
bin=$(readlink -f "${1:-build/heroform}")
exe=$(readlink -f "${2:-build-windows/heroform.exe}")
scenes=$here/build/tests/concurrency/heroform_concurrency_tests
probe=$here/build/tests/shares/share_probe
status=0
summary=""
deadline=$(($(date +%s) + 540))

# Whether every directory on the way to $1 lets others through.
reachable() {
  local d
  d=$(readlink -f "$1") || return 1
  while [ "$d" != / ]; do
    [ -n "$(find "$d" -maxdepth 0 -perm -o=x)" ] || return 1
    d=$(dirname "$d")
  done
}
base=${TMPDIR:-/tmp}
reachable "$base" || base=/tmp  # the node users pass through it
W=$(mktemp -d "$base/heroform-shares.XXXXXX")
chmod 755 "$W"
cleanup() {
  [ -n "${wine_server:-}" ] && "$wine_server" -k 2>/dev/null
  tools/shares.sh down "$W"
  mountpoint -q "$W/tmpfs" && umount "$W/tmpfs"
  rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Runs the scenes (a gtest filter) with the sites given, and prints their
# figures and the first failures; each scene's whole output stays in
# build/test-shares/.
logs=$here/build/test-shares
rm -rf "$logs"
mkdir -p "$logs"
scene() {
  local label=$1 filter=$2
  shift 2
  case $label in *"${SHARES_ONLY:-}"*) ;; *) return ;; esac
  local log=$logs/$(echo "$label" | tr -c 'A-Za-z0-9\n' '-').log
  echo "== $label"
  # The whole target stays within 9 minutes; a scene that would pass it
  # is cut short and fails.
  local left=$((deadline - $(date +%s)))
  [ $left -gt 180 ] && left=180
  # A scene only measured gets a minute: what it shows by then is its figure.
  [ "${measured:-no}" = yes ] && [ $left -gt 60 ] && left=60
  if [ $left -lt 10 ]; then
    echo "   FAILED ($label): no time left"
    status=1
    return
  fi
  env "$@" timeout -k 5 $left "$scenes" --gtest_filter="$filter" >"$log" 2>&1
  local code=$?
  grep -E "runs at once|rounds of 8|hand-over" "$log" | sed 's/^/   /'
  if [ $code != 0 ] && [ "${measured:-no}" = yes ]; then
    echo "   measured only ($label): exit $code$([ $code = 124 ] && echo ", cut short after $left s"); all of it in $log"
  elif [ $code != 0 ]; then
    grep -E -A4 "Failure$" "$log" | head -24 | sed 's/^/   | /'
    echo "   FAILED ($label): exit $code; all of it in $log"
    status=1
  fi
  # A scene cut short leaves its directories behind; the next one starts clean.
  rm -rf "$W"/share/{game,nodes} "$W"/tmpfs/{game,nodes} "$W"/users-*/{game,nodes}
  summary+="$label: $(grep -cE '^\[       OK \]' "$log") passed, $(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$log") failed"$'\n'
  return 0  # not the status of grep -c counting no failure
}

probe() {
  case $1 in *"${SHARES_ONLY:-}"*) ;; *) return ;; esac
  echo "-- probe $1: $("$probe" "$2" "$3")" | tee -a "$logs/probes.log"
}

# The first gid G of 5000, 5100, ..., 9900 such that no group has G and no
# account has a uid from G + 1 to G + 4.
free_ids() {
  local g n taken
  for g in $(seq 5000 100 9900); do
    getent group "$g" >/dev/null && continue
    taken=no
    for n in 1 2 3 4; do
      getent passwd $((g + n)) >/dev/null && taken=yes
    done
    [ $taken = no ] && { echo "$g"; return 0; }
  done
  return 1
}

# Multi-user nodes: three node users and the owner of a left-behind lock,
# bare uids G + 1 to G + 4 of the bare gid G (setpriv needs no account, so
# none is made), in a setgid group-writable directory; umask 002 and 077,
# sticky and not. They run a copy of heroform that they can reach: the
# build may lie below a directory of mode 0700.
users() {
  local group
  if ! group=$(free_ids); then
    echo "== users: skipped: every uid and gid from 5000 to 9999 that they would take is an account's"
    return 0
  fi
  mkdir "$W/bin" && cp "$bin" "$W/bin/heroform" && chmod 755 "$W/bin" "$W/bin/heroform" || return 1
  local sites="" n setpriv stale=$((group + 4)):$group
  setpriv=$(command -v setpriv)
  for mode in 2775 3775; do
    for mask in 002 077; do
      local d=$W/users-$mode-$mask
      mkdir "$d" && chgrp "$group" "$d" && chmod "$mode" "$d"
      sites=""
      for n in 1 2 3; do
        sites+="$d|$setpriv --reuid=$((group + n)) --regid=$group --clear-groups $W/bin/heroform;"
      done
      local what="not sticky"
      [ $mode = 3775 ] && what="sticky"
      scene "users, $what, umask $mask" '*ConcurrentNodes*:SharedGame*' \
        HEROFORM_SITES="$sites" HEROFORM_UMASK=$mask HEROFORM_STALE_OWNER="$stale"
    done
  done
}

# The same directory locally and through two mounts of one kind.
shares() {
  local s=$W/share v1 v2
  probe "ext4 (or whatever $base is), one view" "$s" "$s"
  scene "local" '*' HEROFORM_SITES="$s|$bin"
  mkdir "$W/tmpfs" && mount -t tmpfs -o size=64m tmpfs "$W/tmpfs"
  probe "tmpfs, one view" "$W/tmpfs" "$W/tmpfs"
  scene "tmpfs" '*' HEROFORM_SITES="$W/tmpfs|$bin"
  umount "$W/tmpfs"
  for kind in ssh-nocache ssh-default smb-nocache smb-default; do
    v1=$(tools/shares.sh view "$W" "$kind-1")
    v2=$(tools/shares.sh view "$W" "$kind-2")
    probe "$kind, two mounts" "$v1" "$v2"
    probe "$kind, mount and local" "$s" "$v1"
    # smbnetfs cannot keep the convention between two of its mounts (it
    # drops O_EXCL): there every run must say so, and a lock file must
    # still be handed over and released; the scenes of many runs at once
    # are not held to what it cannot give (docs/SHARING.md).
    case $kind in
      ssh-nocache) scene "$kind" '*' HEROFORM_SITES="$s|$bin;$v1|$bin;$v2|$bin" ;;
      ssh-default) scene "$kind" 'SharedGame*' HEROFORM_SITES="$s|$bin;$v1|$bin;$v2|$bin" ;;
      smb-*) scene "$kind" 'SharedGame*' HEROFORM_LOCAL_VIEW="$s" \
        HEROFORM_SITES="$v1|$bin;$v2|$bin" HEROFORM_UNSOUND_SHARE=smbnetfs ;;
    esac
  done
  windows "$s" "$(tools/shares.sh view "$W" smb-nocache-1)" "$(tools/shares.sh view "$W" smb-nocache-2)"
}

# heroform.exe under wine on both SMB mounts, heroform on the local path:
# measured, not asserted. heroform.exe cannot tell that wine's drive is a
# smbnetfs mount, and wine's rename of the export fails there (EBUSY: the
# server refuses to rename a file that wineserver holds open).
windows() {
  if [ ! -f "$exe" ]; then
    echo "heroform shares: no $exe (make windows): heroform.exe was not tried on the shares" >&2
    return
  fi
  local wine=""
  for w in wine64 /usr/lib/wine/wine64 wine; do
    command -v "$w" >/dev/null 2>&1 && { wine=$(command -v "$w"); break; }
  done
  if [ -z "$wine" ]; then
    echo "heroform shares: wine is not installed: heroform.exe was not tried on the shares" >&2
    return
  fi
  wine_server=$(dirname "$(readlink -f "$wine")")/wineserver
  export WINEDEBUG=-all WINEPREFIX=$W/wineprefix
  "$wine" wineboot -i >/dev/null 2>&1
  measured=yes scene "smb-nocache, heroform.exe (measured only)" '*EightFields*' \
    HEROFORM_SITES="$1|$bin;$2|$wine $exe;$3|$wine $exe"
}

users || { echo "FAILED: the node users' copy of heroform could not be made"; status=1; }
if [ "${SHARES_NETWORK:-no}" = yes ]; then
  if tools/shares.sh up "$W"; then
    shares
  else
    echo "FAILED: the loopback servers or mounts could not be started"
    status=1
  fi
fi
echo "== summary"
printf '%s' "$summary"
exit $status
