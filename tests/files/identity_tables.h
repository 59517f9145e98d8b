// The text file's identity check against the scripted system, in both
// name styles: a system that tells case apart (the directory is read for
// a name in another case) and one that matches names itself (Windows).
// Free of GoogleTest, so that the Windows build runs the same rows
// (stores_check.exe) as the tests on Linux do.
#pragma once

#include "support/table_result.h"

namespace identity_tables {

using testing_support::TableResult;

// The text file that is the player file or a lock file under another
// name is refused with its exact message; any other is allowed.
TableResult text_identity();

}  // namespace identity_tables
