#include "jobs/backup.h"

#include <cstdint>
#include <span>

#include "files/game_files.h"
#include "files/player_store.h"
#include "platform/file.h"
#include "platform/system_failure.h"
#include "util/failure.h"

namespace {

// The player file's bytes, all of them read at one moment.
std::string read_player_file(platform::System& system, const std::string& dir, LockPolicy& locks,
                             std::string* name) {
  PlayerStore store(system, dir, platform::File::Access::read, StoreUse::read, locks);
  *name = store.name();
  const std::int64_t size = store.size();
  // Whole records, and the part of one after them, under one lock.
  const std::int64_t spanned = whole_records(size + static_cast<std::int64_t>(kRecordSize) - 1);
  store.lock(0, spanned, platform::RangeLock::shared, store.name());
  std::string bytes(static_cast<std::size_t>(size), '\0');
  store.read_bytes(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  store.close();
  return bytes;
}

}  // namespace

void back_up(platform::System& system, const std::string& file, const std::string& dir,
             LockPolicy& locks) {
  refuse_game_file(system, file, dir, "--backup");
  std::string player;
  const std::string bytes = read_player_file(system, dir, locks, &player);
  // A copy written over the old one in place could be left half done.
  const auto refuse_in_place = [&file](const platform::File&) {
    throw Failure(file, "no new file can be made beside it; nothing written");
  };
  platform::Unfinished unfinished;
  std::string found;
  const int code =
      platform::replace_file(system, file, bytes, refuse_in_place, &unfinished, &found);
  if (code != 0 && unfinished == platform::Unfinished::written_unconfirmed) {
    throw system_failure(found + ": written but not confirmed on the disk", code);
  }
  check(found, code);
}
