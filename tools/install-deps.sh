#!/bin/sh
# Makes sure that what the build needs is installed: cmake and a C++20
# compiler for `build`, and GoogleTest and strace as well for `test`.
# Installs Debian's packages as root or through sudo, or says the one
# command that does.
set -eu

need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v make >/dev/null 2>&1 || need="$need make"
if command -v g++ >/dev/null 2>&1; then
  major=$(g++ -dumpversion | cut -d. -f1)
  [ "$major" -ge 10 ] || need="$need g++"
else
  need="$need g++"
fi
if [ "${1:-build}" = test ]; then
  [ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
  command -v strace >/dev/null 2>&1 || need="$need strace"
fi
# The Windows build: the MinGW-w64 cross compiler, and wine to run its tests.
if [ "${1:-build}" = windows ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-x86-64-posix"
fi
if [ "${1:-build}" = wine ]; then
  # Only the 64-bit wine, without what it recommends (the 32-bit half,
  # fonts and graphics): the tests run a console program.
  command -v wine64 >/dev/null 2>&1 || [ -x /usr/lib/wine/wine64 ] ||
    need=" --no-install-recommends$need wine64"
fi
if [ "${1:-build}" = test ]; then
  command -v groff >/dev/null 2>&1 || need="$need groff-base"
  command -v man >/dev/null 2>&1 || need="$need man-db"
fi
[ -z "$need" ] && exit 0

command="apt-get install -y$need"
echo "heroform: installing:$need" >&2
if [ "$(id -u)" = 0 ]; then
  apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive $command >/dev/null
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo apt-get update -q >/dev/null && sudo DEBIAN_FRONTEND=noninteractive $command >/dev/null
else
  echo "heroform: missing:$need; install them with: sudo apt-get update && sudo $command" >&2
  exit 1
fi
