// The waits for another process, against the scripted system and its
// clock: for its range lock of the very range a run locks, and for a file
// that it keeps open without sharing, while it lets go in time, holds on
// past the patience, or an ending signal comes meanwhile. Every byte of
// every file is checked afterwards, the exact message, the clock's bound,
// and that nothing of the run's is left open or locked. Free of
// GoogleTest, so that the Windows build runs the same rows
// (stores_check.exe) as the tests on Linux do.
#pragma once

#include "support/table_result.h"

namespace wait_tables {

using testing_support::TableResult;

// The update of one record, --set of several, the export in place of the
// text file and the read of a record, while another process holds their
// range.
TableResult range_waits();

// The player file's read and update, the import's read of the text file
// and the export's rename over it, while another process keeps the file
// open without sharing; and a refusal of another kind, reported at once.
TableResult sharing_waits();

}  // namespace wait_tables
