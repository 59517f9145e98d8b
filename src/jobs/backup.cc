#include "jobs/backup.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "files/game_files.h"
#include "files/player_store.h"
#include "platform/file.h"
#include "platform/system_failure.h"
#include "util/failure.h"

namespace {

// The bytes of a file, held once.
struct Bytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::string_view view() const { return {reinterpret_cast<const char*>(data.get()), size}; }
};

// The player file's bytes, all of them read at one moment.
Bytes read_player_file(platform::System& system, const std::string& dir, LockPolicy& locks,
                       std::string* name) {
  PlayerStore store(system, dir, platform::File::Access::read, StoreUse::read, locks);
  *name = store.name();
  const std::int64_t size = store.size();
  // Whole records, and the part of one after them, under one lock.
  const std::int64_t spanned = whole_records(size + static_cast<std::int64_t>(kRecordSize) - 1);
  store.lock(0, spanned, platform::RangeLock::shared, store.name());
  // Left uninitialised until read: a copy of the whole file touches its
  // memory once.
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
  store.read_bytes(0, {bytes.get(), static_cast<std::size_t>(size)});
  store.close();
  return {std::move(bytes), static_cast<std::size_t>(size)};
}

}  // namespace

void back_up(platform::System& system, const std::string& file, const std::string& dir,
             LockPolicy& locks) {
  refuse_game_file(system, file, dir, "--backup");
  std::string player;
  const Bytes bytes = read_player_file(system, dir, locks, &player);
  // A copy written over the old one in place could be left half done.
  const auto refuse_in_place = [&file](const platform::File&) {
    throw Failure(file, "no new file can be made beside it; nothing written");
  };
  platform::Unfinished unfinished;
  std::string found;
  const int code =
      platform::replace_file(system, file, bytes.view(), refuse_in_place, &unfinished, &found);
  if (code != 0 && unfinished == platform::Unfinished::written_unconfirmed) {
    throw system_failure(found + ": written but not confirmed on the disk", code);
  }
  check(found, code);
}
