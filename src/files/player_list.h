// The accounts of the player file, for heroform --list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lock/lock_policy.h"
#include "platform/system.h"
#include "record/player_record.h"
#include "text/report_lines.h"

// The highest account number the command line can name.
inline constexpr std::int64_t kLastAccount = 32767;

// Calls `each` with the account number and record of every whole record of
// the accounts 0 to kLastAccount of the player file in `dir`, in order, all
// under one hold of the file's lock, one open and a shared range lock of
// what is read, read in large blocks; bytes after the last whole record are
// no record, and records beyond kLastAccount are never read. Throws Failure
// when the file is missing or an access fails. The file is read through
// `system`.
void read_all_players(platform::System& system, const std::string& dir, LockPolicy& locks,
                      const std::function<void(std::int64_t, const PlayerRecord&)>& each);

// Prints the list of the player file in `dir` to standard output: the
// report (see write_report) of every whole record of the accounts 0 to
// kLastAccount that `selected` takes (given the account and its record),
// of which only the fields the report reads are kept. The records are read under the file's
// lock (by read_all_players, which calls `selected`) and the lock is given
// back before anything is printed; the lines go out in chunks of bounded
// size, and every write is checked: a short write, ENOSPC or EPIPE throws a
// Failure ("standard output: ...", exit 2).
void list_players(platform::System& system, const std::string& dir, const ListReport& report,
                  LockPolicy& locks,
                  const std::function<bool(std::int64_t, const PlayerRecord&)>& selected);
