// The lock protocol's tables of rules and faults (tests/lock_tables.cc)
// against the scripted system, on the Windows build: the same rows as the
// tests on Linux, compiled by its compiler and run on its C library.
// Built with the Windows build only (GoogleTest is not there) and run under
// wine by tools/test-windows.sh in an empty scratch directory.

#include <cstdio>
#include <exception>

#include "lock_tables.h"

namespace {

int failures = 0;

void run(const char* name, testing_support::TableResult (*table)()) {
  const testing_support::TableResult result = table();
  for (const std::string& failure : result.failures) std::printf("FAILED: %s\n", failure.c_str());
  if (result.cases == 0) std::printf("FAILED: %s: no case ran\n", name);
  failures += static_cast<int>(result.failures.size()) + (result.cases == 0 ? 1 : 0);
  std::printf("lock_check: %s: %d cases, %zu failed\n", name, result.cases, result.failures.size());
  std::fflush(stdout);
}

}  // namespace

int main() {
  try {
    run("take-over rules", lock_tables::take_over_rules);
    run("take-over faults", lock_tables::take_over_faults);
    run("guard faults", lock_tables::guard_faults);
  } catch (const std::exception& e) {
    std::printf("FAILED: a table ended with an exception: %s\n", e.what());
    return 1;
  }
  if (failures == 0) std::printf("lock_check: all passed\n");
  return failures == 0 ? 0 : 1;
}
