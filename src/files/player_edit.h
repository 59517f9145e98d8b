// The records of the accounts that --get and --set choose, read (and, for
// --set, written back) under one hold of the player file's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/accounts.h"
#include "lock/lock_policy.h"
#include "platform/system.h"
#include "record/player_record.h"

struct ChosenRecords {
  std::string file;                    // the player file's name as found
  std::int64_t first = 0;              // the account of records[0]
  std::vector<PlayerRecord> records;   // the span of records read
  std::vector<std::int64_t> accounts;  // the chosen ones, ascending, each once
  PlayerRecord& of(std::int64_t account) {
    return records[static_cast<std::size_t>(account - first)];
  }
};

// Both run on `system`: the operating system, or a test's.

// Reads the records of the accounts `choices` take in the player file of
// `dir` (accounts 0 to kLastAccount only), under the file's lock and a
// shared range lock of the span read, both given back on return; see
// chosen_accounts for what a choice that takes nothing throws.
ChosenRecords read_chosen(platform::System& system, const std::string& dir,
                          const std::vector<AccountChoice>& choices, bool one_per_name,
                          LockPolicy& locks);

// Reads the records as read_chosen does, each name taking one account, but
// under an exclusive range lock; lets `change` change each chosen record,
// and writes the records from the first changed one to the last, synced
// once, all under the one hold. `change` sees every chosen record twice,
// and must change it alike both times: once before anything is written (it
// may throw: then nothing is written), and once as the records go out in
// blocks, so that the records read stay as they were for an undo. The
// file is never lengthened or shortened. A Failure before the write leaves
// the file as it was; a write that cannot complete is undone, and its
// Failure says whether the records are unchanged or may be partly new; one
// in syncing or closing says that the new records were written but not
// confirmed on the disk.
void update_chosen(platform::System& system, const std::string& dir,
                   const std::vector<AccountChoice>& choices, LockPolicy& locks,
                   const std::function<void(std::int64_t, PlayerRecord&)>& change);
