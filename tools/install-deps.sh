#!/bin/sh
# Makes sure that what the build needs is installed: cmake and a C++20
# compiler for `build`; GoogleTest, strace, lintian, the lock peers and the
# shells of the completion scripts as well for `test`; clang for
# `sanitize`; and the sets for `windows`, `wine`,
# `shares` and `bench`. Installs Debian's packages as root or through sudo,
# or says the one command that does.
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
# The Windows build: the MinGW-w64 cross compiler, GoogleTest's sources
# that it builds its tests with, and wine to run them.
if [ "${1:-build}" = windows ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-x86-64-posix"
  [ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
  # The kit's manual as text, and the check of the kit's archive.
  command -v groff >/dev/null 2>&1 || need="$need groff-base"
  command -v unzip >/dev/null 2>&1 || need="$need unzip"
fi
if [ "${1:-build}" = wine ]; then
  # Only the 64-bit wine (the tests run a console program).
  command -v wine64 >/dev/null 2>&1 || [ -x /usr/lib/wine/wine64 ] || need="$need wine64"
fi
if [ "${1:-build}" = test ]; then
  [ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
  # The manual page's checks.
  command -v groff >/dev/null 2>&1 || need="$need groff-base"
  command -v man >/dev/null 2>&1 || need="$need man-db"
  # Peers of the lock convention, and strace for fault injection and to hold
  # heroform inside its lock.
  command -v dotlockfile >/dev/null 2>&1 || need="$need liblockfile-bin"
  command -v lockfile >/dev/null 2>&1 || need="$need procmail"
  command -v strace >/dev/null 2>&1 || need="$need strace"
  # The shells whose completion scripts the tests load.
  command -v zsh >/dev/null 2>&1 || need="$need zsh"
  command -v fish >/dev/null 2>&1 || need="$need fish"
  # The Debian package's check.
  command -v lintian >/dev/null 2>&1 || need="$need lintian"
fi
if [ "${1:-build}" = sanitize ]; then
  # clang with its sanitizer and libFuzzer runtimes (Debian 12's clang is 14).
  command -v clang++ >/dev/null 2>&1 || need="$need clang"
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need="$need libclang-rt-14-dev"
  [ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
fi
if [ "${1:-build}" = shares ]; then
  # Loopback servers and FUSE clients of the shared game directory tests:
  # sshfs over a throwaway sshd, SMB through smbd and smbnetfs.
  command -v sshd >/dev/null 2>&1 || [ -x /usr/sbin/sshd ] || need="$need openssh-server"
  command -v sshfs >/dev/null 2>&1 || need="$need sshfs"
  command -v smbd >/dev/null 2>&1 || [ -x /usr/sbin/smbd ] || need="$need samba"
  command -v smbnetfs >/dev/null 2>&1 || need="$need smbnetfs"
fi
if [ "${1:-build}" = bench ]; then
  [ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
fi
[ -z "$need" ] && exit 0

# Without what the packages only recommend: procmail's mail server and
# wine's 32-bit half, fonts and graphics are of no use here.
# Waits for another apt-get (a second make on the same machine) to finish.
command="apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends$need"
echo "heroform: installing:$need" >&2
if [ "$(id -u)" = 0 ]; then
  apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null && DEBIAN_FRONTEND=noninteractive $command >/dev/null
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null && sudo DEBIAN_FRONTEND=noninteractive $command >/dev/null
else
  echo "heroform: missing:$need; install them with: sudo apt-get update && sudo $command" >&2
  exit 1
fi
