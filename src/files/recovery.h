// What a run does with a journal that it finds beside the player file: it
// judges whether the journal is this file's (a regular file of one name,
// opened without following a link, of a user who may write the player
// file, of this form, tied to this file by its device and inode, no longer
// than this file's journal can be, its checksums right, its records inside
// the file) and rolls it back through the store's own handle of the file;
// a journal that holds no change is removed with a note; any other is
// reported and left alone, or set aside by --recover --set-aside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/journal.h"
#include "platform/deadline.h"
#include "platform/file.h"
#include "platform/system.h"

// What the opening of a store found of a journal that a run left behind.
struct Recovery {
  bool found = false;              // a journal of this player file was there
  std::size_t restored = 0;        // records given their old bytes back
  std::vector<std::int64_t> kept;  // records another program changed since
  std::string set_aside;           // the name a journal was set aside under
  // A journal this run may not roll back (it may not write the player
  // file): its records are read through it, as they were before its change.
  std::optional<RecordChanges> read_through;
};

// Gives the records of `changes` among `records` (from account `first`
// on) their old bytes, where they hold the unfinished change whole or torn.
void read_through(const RecordChanges& changes, std::int64_t first,
                  std::span<PlayerRecord> records);

// What a store is opened for: a reading job warns of a journal that is
// not the file's and goes on; a writing one refuses; a recovery refuses,
// and leaves the report of what it rolled back to its caller; a recovery
// that sets aside renames a journal that is not the file's aside.
enum class StoreUse { read, write, recover, set_aside };

// Judges the journal `journal` beside the player file that the store
// opened and checked as `player` (whose size() a roll back of an append
// makes the length cut back), and rolls it back (see above) through
// `guarded`, the handle that holds the journal's guard (`player` itself,
// or another open of the same file for writing). `alone`: the run holds
// the guard or the lock file, so that no writer is at work on the journal
// at this moment. Its waits end by `deadline`. Throws a Failure where the
// journal refuses the use.
void recover_journal(platform::System& system, platform::File& player, platform::File& guarded,
                     const std::string& journal, bool alone, StoreUse use,
                     const platform::Deadline& deadline, Recovery* done);

// The name a journal set aside at the time `unix_seconds` bears.
std::string set_aside_name(const std::string& journal, std::int64_t unix_seconds);
