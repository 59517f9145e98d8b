// --restore FILE lorddir [ACCOUNT...]: records of a backup put back into
// the player file as one change.
#pragma once

#include <string>
#include <vector>

#include "files/accounts.h"
#include "lock/lock_policy.h"
#include "platform/system.h"

struct RestoreOptions {
  bool dry_run = false;  // print "Account N: Key old -> new" for each change instead
  bool utf8 = false;     // the dry run's values as UTF-8
};

// Gives the chosen accounts of the player file of `dir` the bytes of their
// records in the backup `file` (a copy of a player file, as --backup makes
// it): its whole records, a tail after them named on standard error and
// left out. No choice is `all`: every account that both files hold. @NAME
// is looked up in the player file. An account that either file does not
// hold is refused and named (exit 3); the file is never lengthened. The
// records are written as one change of the store's (update_chosen): under
// the lock file and exclusive range locks, only those whose bytes differ,
// journaled where they are more than one. A `file` that is one of the game
// directory's own files is refused (refuse_game_file). Runs on `system`.
void restore_accounts(platform::System& system, const std::string& file, const std::string& dir,
                      const std::vector<AccountChoice>& choices, const RestoreOptions& options,
                      LockPolicy& locks);
