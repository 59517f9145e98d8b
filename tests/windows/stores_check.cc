// The stores' fault tables (tests/stores_tables.cc), the waits for another
// process (tests/wait_tables.cc) and the text file's identity
// (tests/identity_tables.cc) against the scripted system, on the Windows
// build: the same rows as the tests on Linux, compiled by its compiler and
// run on its C library, with its error words.
// Built with the Windows build only (GoogleTest is not there) and run under
// wine by tools/test-windows.sh in an empty scratch directory.

#include <cstdio>
#include <exception>

#include "identity_tables.h"
#include "stores_tables.h"
#include "wait_tables.h"

namespace {

int failures = 0;
int cases = 0;

void run(const char* name, testing_support::TableResult (*table)()) {
  const testing_support::TableResult result = table();
  cases += result.cases;
  for (const std::string& failure : result.failures) std::printf("FAILED: %s\n", failure.c_str());
  if (result.cases == 0) std::printf("FAILED: %s: no case ran\n", name);
  failures += static_cast<int>(result.failures.size()) + (result.cases == 0 ? 1 : 0);
  std::printf("stores_check: %s: %d cases, %zu failed\n", name, result.cases,
              result.failures.size());
  std::fflush(stdout);
}

}  // namespace

int main() {
  try {
    run("update faults", stores_tables::update_faults);
    run("update stopped part way", stores_tables::update_part_way);
    run("read faults", stores_tables::read_faults);
    run("--set faults", stores_tables::set_faults);
    run("import faults", stores_tables::import_faults);
    run("list faults", stores_tables::list_faults);
    run("export by rename faults", stores_tables::export_by_rename_faults);
    run("export in place faults", stores_tables::export_in_place_faults);
    run("export in place put back", stores_tables::export_put_back);
    run("range-lock waits", wait_tables::range_waits);
    run("sharing waits", wait_tables::sharing_waits);
    run("text identity", identity_tables::text_identity);
  } catch (const std::exception& e) {
    std::printf("FAILED: a table ended with an exception: %s\n", e.what());
    return 1;
  }
  std::printf("stores_check: %d cases ran, %d failed\n", cases, failures);
  if (failures == 0) std::printf("stores_check: all passed\n");
  return failures == 0 ? 0 : 1;
}
