#include "files/player_edit.h"

#include <algorithm>

#include "files/journal.h"
#include "files/player_list.h"

namespace {

using platform::File;

// Locks and reads the span of records that `choices` need from the
// store's file, and picks the chosen accounts among them.
ChosenRecords read_span(PlayerStore& store, const std::vector<AccountChoice>& choices,
                        bool one_per_name) {
  ChosenRecords chosen;
  chosen.file = store.name();
  const std::int64_t records = std::min(store.records(), kLastAccount + 1);
  std::int64_t first = 0;
  std::int64_t end = 0;
  numbered_span(choices, records, store.name(), &first, &end);
  if (needs_every_record(choices)) first = 0, end = records;
  chosen.first = first;
  chosen.records.resize(static_cast<std::size_t>(end - first));
  store.lock(first, end - first, platform::RangeLock::shared,
             store.name() + ": records of accounts " + std::to_string(first) + " to " +
                 std::to_string(end - 1));
  store.read(first, chosen.records);
  chosen.accounts = chosen_accounts(choices, first, chosen.records, store.name(), one_per_name);
  return chosen;
}

// The chosen records whose bytes `change` changes, ascending, with their
// bytes as read.
std::vector<RecordChange> changed_records(
    const ChosenRecords& chosen, const std::function<void(std::int64_t, PlayerRecord&)>& change) {
  std::vector<RecordChange> changes;
  changes.reserve(chosen.accounts.size());
  for (const std::int64_t account : chosen.accounts) {
    const PlayerRecord& read = chosen.records[static_cast<std::size_t>(account - chosen.first)];
    PlayerRecord record = read;
    change(account, record);
    if (record.bytes != read.bytes) changes.push_back({account, read, record});
  }
  return changes;
}

}  // namespace

ChosenRecords read_chosen(platform::System& system, const std::string& dir,
                          const std::vector<AccountChoice>& choices, bool one_per_name,
                          LockPolicy& locks) {
  PlayerStore store(system, dir, File::Access::read, StoreUse::read, locks);
  ChosenRecords chosen = read_span(store, choices, one_per_name);
  store.close();
  return chosen;
}

// The span is read under a shared lock, given back once it is read; the
// records that change are then locked alone, each run of them at once, and
// read again.
void update_chosen(platform::System& system, const std::string& dir,
                   const std::vector<AccountChoice>& choices, LockPolicy& locks,
                   const std::function<void(std::int64_t, PlayerRecord&)>& change) {
  PlayerStore store(system, dir, File::Access::read_write, StoreUse::write, locks);
  const ChosenRecords chosen = read_span(store, choices, true);
  std::vector<RecordChange> changes = changed_records(chosen, change);
  store.unlock(chosen.first, static_cast<std::int64_t>(chosen.records.size()));
  if (changes.empty()) return store.close();
  for (std::size_t i = 0; i < changes.size();) {
    const std::size_t n = run_length(changes, i);
    const std::span<RecordChange> run(changes.data() + i, n);
    store.lock(run.front().account, static_cast<std::int64_t>(n), platform::RangeLock::exclusive,
               store.name() + ": " + records_text(run));
    std::vector<PlayerRecord> fresh(n);
    store.read(run.front().account, fresh);
    for (std::size_t k = 0; k < n; ++k) {
      run[k].old = run[k].fresh = fresh[k];
      change(run[k].account, run[k].fresh);
    }
    i += n;
  }
  std::erase_if(changes, [](const RecordChange& c) { return c.fresh.bytes == c.old.bytes; });
  if (changes.empty()) return store.close();
  store.write(changes);
}
