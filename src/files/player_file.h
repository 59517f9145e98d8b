// One record of the player file, moved through the player file's store.
#pragma once

#include <cstdint>
#include <string>

#include "files/player_store.h"
#include "lock/lock_policy.h"
#include "platform/system.h"
#include "record/player_record.h"
#include "record/record_patch.h"

// Both run on `system`: the operating system, or a test's.

// Reads the record of `account` (0 or more), under the file's lock and a
// shared range lock of the record. Throws Failure when the file is missing,
// is no regular file, another program keeps the record locked, or an access
// fails, and NoRecord when the file does not hold the whole record; the
// locks are given back on every way out.
void read_player(platform::System& system, std::int16_t account, const std::string& dir,
                 PlayerRecord& record, LockPolicy& locks);

// The store's update of one account: reads the record of `account`, lays
// `patch` over it and, where that changes its bytes, writes it back to its
// place (PlayerStore::write), all under one hold of the lock and of an
// exclusive range lock of the record, so that no change another program
// makes meanwhile is lost. The file is never created, lengthened or
// shortened. A Failure before the write leaves the file as it was; a write
// that cannot complete is undone, and its Failure says whether the record
// is unchanged or may be partly new; one in syncing or closing after the
// write says that the new record was written but not confirmed on the disk.
void update_player(platform::System& system, std::int16_t account, const std::string& dir,
                   const RecordPatch& patch, LockPolicy& locks);
