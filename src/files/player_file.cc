#include "files/player_file.h"

#include "lock/lock_file.h"
#include "lock/range_lock.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/system_failure.h"

namespace {

using platform::File;

constexpr auto kRecordBytes = static_cast<std::int64_t>(kRecordSize);

// The byte offset of the account's record, once the file is known to hold it
// whole. Bytes after the last whole record (an append cut short) are no
// record, and are never touched.
std::int64_t record_offset(const File& file, std::int16_t account) {
  const std::int64_t records = file.size() / kRecordBytes;
  if (account < 0 || account >= records) {
    throw NoRecord(file.name(), "no record for account " + std::to_string(account) +
                                    ": the file holds " + std::to_string(records) +
                                    (records == 1 ? " record" : " records"));
  }
  return static_cast<std::int64_t>(account) * kRecordBytes;
}

// Opens the player file `path`, held under `lock`, for `access`: the byte
// offset of the account's record in it.
std::int64_t open_record(File& file, const std::string& path, File::Access access,
                         const LockGuard& lock, std::int16_t account) {
  check(path, file.open_existing(path, access, lock.data_spelling()));
  return record_offset(file, account);
}

std::string record_name(const File& file, std::int16_t account) {
  return file.name() + ": record of account " + std::to_string(account);
}

}  // namespace

std::string player_path(const std::string& dir) { return dir + "player.dat"; }

void read_player(platform::System& system, std::int16_t account, const std::string& dir,
                 PlayerRecord& record, LockPolicy& locks) {
  const std::string path = player_path(dir);
  LockGuard lock(system, path, locks);
  File file(system);
  const std::int64_t offset = open_record(file, path, File::Access::read, lock, account);
  lock_range(file, offset, kRecordBytes, File::Lock::shared, record_name(file, account));
  check(file.name(), file.read_at(record.bytes, offset));
  check(file.name(), file.close());
}

void update_player(platform::System& system, std::int16_t account, const std::string& dir,
                   const RecordPatch& patch, LockPolicy& locks) {
  const std::string path = player_path(dir);
  LockGuard lock(system, path, locks);
  File file(system);
  const std::int64_t offset = open_record(file, path, File::Access::read_write, lock, account);
  const std::string name = record_name(file, account);
  lock_range(file, offset, kRecordBytes, File::Lock::exclusive, name);
  PlayerRecord old;
  check(file.name(), file.read_at(old.bytes, offset));
  PlayerRecord record = old;
  patch.apply_to(record);
  check(name + " unchanged", file.make_room(offset, kRecordBytes));
  lock.confirm_held();

  std::size_t written = 0;
  if (const int code = file.write_at(record.bytes, offset, &written); code != 0) {
    // A write stopped part way is undone: the bytes it replaced go back,
    // into blocks that the part written has just shown to be there.
    const bool undone =
        written == 0 || file.write_at(std::span(old.bytes).first(written), offset) == 0;
    throw system_failure(name + (undone ? " unchanged" : " may be partly new"), code);
  }
  // Past the write the file may hold the new record already; a failure to
  // get it to the disk must not read as "nothing changed".
  const std::string unconfirmed =
      file.name() + ": new record written but not confirmed on the disk";
  check(unconfirmed, file.sync());
  check(unconfirmed, file.close());
}
