#!/bin/sh
# Runs each fuzz target for a bounded time, from the project's seed corpus,
# and prints one line per target. Usage: fuzz/run.sh BUILD_DIR SECONDS
set -eu
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
for target in import_lines command_line text_forms import_rows; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  log="$build/fuzz_$target.log"
  # New inputs go to the work corpus; the seeds are only read.
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/crash-$target-" "$work" "$here/corpus/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$target: FAILED (input in $build/crash-$target-*)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  time=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log")
  files=$(ls "$work" | wc -l)
  echo "fuzz_$target: $runs inputs in ${seconds} s, no failure (corpus $files files, slowest ${time} s)"
done
