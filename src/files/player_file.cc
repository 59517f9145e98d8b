#include "files/player_file.h"

#include "files/journal.h"
#include "platform/file.h"

namespace {

// Throws NoRecord unless the store's file holds the whole record of
// `account`. Bytes after the last whole record (an append cut short) are
// no record, and are never touched.
void check_record(const PlayerStore& store, std::int16_t account) {
  const std::int64_t records = store.records();
  if (account < 0 || account >= records) {
    throw NoRecord(store.name(), "no record for account " + std::to_string(account) +
                                     ": the file holds " + std::to_string(records) +
                                     (records == 1 ? " record" : " records"));
  }
}

std::string record_name(const PlayerStore& store, std::int16_t account) {
  return store.name() + ": record of account " + std::to_string(account);
}

}  // namespace

void read_player(platform::System& system, std::int16_t account, const std::string& dir,
                 PlayerRecord& record, LockPolicy& locks) {
  PlayerStore store(system, dir, platform::File::Access::read, StoreUse::read, locks);
  check_record(store, account);
  store.lock(account, 1, platform::RangeLock::shared, record_name(store, account));
  store.read(account, {&record, 1});
  store.close();
}

void update_player(platform::System& system, std::int16_t account, const std::string& dir,
                   const RecordPatch& patch, LockPolicy& locks) {
  PlayerStore store(system, dir, platform::File::Access::read_write, StoreUse::write, locks);
  check_record(store, account);
  store.lock(account, 1, platform::RangeLock::exclusive, record_name(store, account));
  PlayerRecord old;
  store.read(account, {&old, 1});
  PlayerRecord fresh = old;
  patch.apply_to(fresh);
  if (fresh.bytes == old.bytes) return store.close();
  RecordChanges change;
  change.add(account, old, fresh);
  store.write(change);
}
