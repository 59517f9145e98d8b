// The lock protocol's tables of rules and faults, run against the scripted
// system: each table's function runs its rows and returns every failure as
// a line that names the row, the call failed and what went wrong. Free of
// GoogleTest, so that the Windows build runs the same rows (lock_check.exe)
// as the tests on Linux do.
#pragma once

#include <string>

#include "support/table_result.h"

namespace lock_tables {

// The data file of the tables' scenes, and its lock file.
inline const std::string kData = "lord/player.dat";
inline const std::string kLock = "lord/player.daX";

using testing_support::TableResult;

// The take-over's rules, each shown where it decides: what another taker,
// a live holder or the file system does, and what is removed.
TableResult take_over_rules();

// Each call that a take-over makes fails in turn, with each of the errors
// a system gives, in scenes of a live holder and of a lock file left
// behind, under the POSIX and the Windows style.
TableResult take_over_faults();

// Each call of a guard's take-over, creation and release fails in turn,
// under the POSIX and the Windows style.
TableResult guard_faults();

}  // namespace lock_tables
