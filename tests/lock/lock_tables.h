// The names of the lock protocol's scenes against the scripted system,
// shared by its tests (lock_test.cc) and its tables of rules and faults
// (lock_tables.cc).
#pragma once

#include <string>

namespace lock_tables {

// The data file of the tables' scenes, and its lock file.
inline const std::string kData = "lord/player.dat";
inline const std::string kLock = "lord/player.daX";

}  // namespace lock_tables
