#include "record/player_file.h"

#include "lock/lordlock.h"
#include "platform/file.h"
#include "util/failure.h"

namespace {

using platform::File;

// The byte offset of the account's record, once the file is known to hold it.
std::int64_t record_offset(const std::string& path, const File& file, std::int16_t account) {
  const std::int64_t size = file.size();
  const auto records = size / static_cast<std::int64_t>(kRecordSize);
  if (size % static_cast<std::int64_t>(kRecordSize) != 0) {
    throw Failure(path, "length " + std::to_string(size) + " is not a whole number of " +
                            std::to_string(kRecordSize) + "-byte records");
  }
  if (account < 0 || account >= records) {
    throw NoRecord(path, "no record for account " + std::to_string(account) + ": the file holds " +
                             std::to_string(records));
  }
  return static_cast<std::int64_t>(account) * static_cast<std::int64_t>(kRecordSize);
}

}  // namespace

std::string player_path(const std::string& dir) { return dir + "player.dat"; }

void read_player(platform::Disk& disk, std::int16_t account, const std::string& dir,
                 player_record& record) {
  const std::string path = player_path(dir);
  LockGuard lock(disk, path);
  File file;
  check(path, file.open_existing(path, File::Access::read));
  check(path, file.read_at(record.bytes, record_offset(path, file, account)));
  check(path, file.close());
}

void update_player(platform::Disk& disk, std::int16_t account, const std::string& dir,
                   const record_patch& patch) {
  const std::string path = player_path(dir);
  LockGuard lock(disk, path);
  File file;
  check(path, file.open_existing(path, File::Access::read_write));
  const std::int64_t offset = record_offset(path, file, account);
  player_record record;
  check(path, file.read_at(record.bytes, offset));
  patch.apply_to(record);
  check(path, file.write_at(record.bytes, offset));
  // Past the write the file may hold the new record already; a failure to
  // get it to the disk must not read as "nothing changed".
  const std::string unconfirmed = path + ": new record written but not confirmed on the disk";
  check(unconfirmed, file.sync());
  check(unconfirmed, file.close());
}
