// --add-account [--from N] [--set EDIT...] lorddir: one record appended to
// the player file, as one journaled change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lock/lock_policy.h"
#include "platform/system.h"
#include "text/field_edit.h"

struct NewAccount {
  std::optional<std::int64_t> from;  // --from: the account whose record is copied
  std::vector<FieldEdit> edits;      // --set's, applied to the new record in order
  bool strict = false;               // a result held at its field's range refuses the run
};

// Appends the new account's record to the player file of `dir`: zero bytes,
// or a copy of account `from`'s, with the edits made. Under the lock file
// and an exclusive range lock of the new record's place, through the
// journal (PlayerStore::write of an append: a roll back cuts the file back
// only while its length is the one the append made). A copy must be given
// a Name by an edit, and a Name given must be no other player's; a file
// whose length is no whole number of records, or that holds records for
// every account number, is refused. Once the change is on the disk, the new
// account's number is printed on standard output; where that print fails,
// it is said on standard error and the job still succeeds. Runs on `system`.
void add_account(platform::System& system, const std::string& dir, const NewAccount& account,
                 LockPolicy& locks);
