#include "jobs/backup.h"

#include <cstdint>
#include <optional>

#include "files/game_files.h"
#include "files/player_store.h"
#include "platform/file.h"
#include "platform/system_failure.h"
#include "util/failure.h"

void back_up(platform::System& system, const std::string& file, const std::string& dir,
             LockPolicy& locks) {
  refuse_game_file(system, file, dir, "--backup");
  std::optional<PlayerStore> store(std::in_place, system, dir, platform::File::Access::read,
                                   StoreUse::read, locks);
  // Whole records, and the part of one after them, under one lock.
  const std::int64_t spanned =
      whole_records(store->size() + static_cast<std::int64_t>(kRecordSize) - 1);
  store->lock(0, spanned, platform::RangeLock::shared, store->name());
  // Once more now that the lock file is there, which a look at `file`
  // may find only by its identity (a link to it, another path).
  refuse_game_file(system, file, dir, "--backup");
  // The bytes go from the player file to the new file inside the system
  // where it can; the locks are given back once they are there, before the
  // new file is synced.
  const auto copy = [&store](const platform::File& target) {
    const int code = store->copy_to(target);
    store->close();
    store.reset();
    return code;
  };
  platform::Unfinished unfinished;
  std::string found;
  const int code = platform::replace_file_by_rename(system, file, copy, &unfinished, &found);
  if (code != 0 && unfinished == platform::Unfinished::written_unconfirmed) {
    throw system_failure(found + ": written but not confirmed on the disk", code);
  }
  check(found, code);
}
