#!/bin/sh
# Makes sure that what the build needs is installed: cmake and a C++20
# compiler for `build`, GoogleTest as well for `test`, Google Benchmark as
# well for `bench`. Installs Debian's packages as root or through sudo, or
# says the one command that does.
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
fi
if [ "${1:-build}" = bench ]; then
  [ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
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
