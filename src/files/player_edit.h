// The records of the accounts that --get and --set choose, read (and, for
// --set, written back) under one hold of the player file's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/accounts.h"
#include "files/player_store.h"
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

// Reads the records as read_chosen does, each name taking one account,
// and lets `change` change each chosen record; then, under one hold of the
// lock file, writes only the records whose bytes change, each run of
// adjacent ones in one write, under exclusive range locks of those alone
// (PlayerStore::write). `change` sees every chosen record once as the span
// read holds it, and then each record it changed again where the record,
// read anew under its exclusive lock, differs from the span's, so that a
// change another program made meanwhile to a record it changes is kept
// too, and every other record is left as it is; it must change a record
// alike from the same bytes, and it may throw in either pass: nothing is
// written before both are done. The file is never lengthened or shortened. A Failure before
// the write leaves the file as it was; a write that cannot complete is
// undone, and its Failure says that the records are unchanged, or names
// those that may be partly new; one in syncing or closing says that the
// new records were written but not confirmed on the disk.
//
// Every choice is made on the records read under the hold of the lock
// file at hand: where a wait for a record gives the lock file back and
// takes it again, the locks taken are given back and the whole change made
// anew from a new read (`anew`, if given, is called before each pass, so
// that its caller drops what the pass before found), as if the run began
// then.
void update_chosen(platform::System& system, const std::string& dir,
                   const std::vector<AccountChoice>& choices, LockPolicy& locks,
                   const std::function<void(std::int64_t, PlayerRecord&)>& change,
                   const std::function<void()>& anew = {});
