// The lock protocol's tables of rules and faults (tests/lock/lock_tables.cc)
// against the scripted system, on the Windows build: the same rows as the
// tests on Linux, compiled by its compiler and run on its C library.
// Built with the Windows build only (GoogleTest is not there) and run under
// wine by tools/test-windows.sh in an empty scratch directory.

#include <cstdio>
#include <exception>

#include "lock/lock_tables.h"
#include "windows/table_run.h"

int main() {
  TableRun tables("lock_check");
  try {
    tables.run("take-over rules", lock_tables::take_over_rules);
    tables.run("take-over faults", lock_tables::take_over_faults);
    tables.run("guard faults", lock_tables::guard_faults);
  } catch (const std::exception& e) {
    std::printf("FAILED: a table ended with an exception: %s\n", e.what());
    return 1;
  }
  return tables.finish();
}
