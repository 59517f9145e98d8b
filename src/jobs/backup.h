// --backup FILE lorddir: a byte-exact copy of the player file, every
// record of it from one moment.
#pragma once

#include <string>

#include "lock/lock_policy.h"
#include "platform/system.h"

// Copies the player file of `dir` to `file`, byte for byte, bytes after
// its last whole record included: copied under its lock file and one
// shared range lock of all of it, so that no run of heroform and no
// program that locks records changes any of it meanwhile, into a new file
// beside `file` (inside the system where it can), which is synced once the
// locks are given back, renamed over `file` and its directory synced
// (replace_file_by_rename). A `file` that is one of the game directory's
// own files is refused (refuse_game_file). A directory where no file can
// be made beside `file` is refused: the copy is never written over an old
// one in place. Runs on `system`.
void back_up(platform::System& system, const std::string& file, const std::string& dir,
             LockPolicy& locks);
