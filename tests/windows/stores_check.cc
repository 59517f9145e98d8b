// The stores' fault tables (tests/files/stores_tables.cc), the waits for another
// process (tests/files/wait_tables.cc) and the text file's identity
// (tests/files/identity_tables.cc) against the scripted system, on the Windows
// build: the same rows as the tests on Linux, compiled by its compiler and
// run on its C library, with its error words.
// Built with the Windows build only (GoogleTest is not there) and run under
// wine by tools/test-windows.sh in an empty scratch directory.

#include <cstdio>
#include <exception>

#include "files/identity_tables.h"
#include "files/stores_tables.h"
#include "files/wait_tables.h"
#include "windows/table_run.h"

int main() {
  TableRun tables("stores_check");
  try {
    tables.run("update faults", stores_tables::update_faults);
    tables.run("update stopped part way", stores_tables::update_part_way);
    tables.run("read faults", stores_tables::read_faults);
    tables.run("--set faults", stores_tables::set_faults);
    tables.run("import faults", stores_tables::import_faults);
    tables.run("list faults", stores_tables::list_faults);
    tables.run("export by rename faults", stores_tables::export_by_rename_faults);
    tables.run("export in place faults", stores_tables::export_in_place_faults);
    tables.run("export in place put back", stores_tables::export_put_back);
    tables.run("range-lock waits", wait_tables::range_waits);
    tables.run("sharing waits", wait_tables::sharing_waits);
    tables.run("text identity", identity_tables::text_identity);
  } catch (const std::exception& e) {
    std::printf("FAILED: a table ended with an exception: %s\n", e.what());
    return 1;
  }
  return tables.finish();
}
