#include "files/player_edit.h"

#include <algorithm>
#include <utility>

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

// The chosen accounts whose bytes `change` changes, ascending.
std::vector<std::int64_t> changed_accounts(
    const ChosenRecords& chosen, const std::function<void(std::int64_t, PlayerRecord&)>& change) {
  std::vector<std::int64_t> changed;
  changed.reserve(chosen.accounts.size());
  for (const std::int64_t account : chosen.accounts) {
    const PlayerRecord& read = chosen.records[static_cast<std::size_t>(account - chosen.first)];
    PlayerRecord record = read;
    change(account, record);
    if (record.bytes != read.bytes) changed.push_back(account);
  }
  return changed;
}

// How many of `accounts` from `from` on are adjacent: one run.
std::size_t run_of(const std::vector<std::int64_t>& accounts, std::size_t from) {
  std::size_t to = from + 1;
  while (to < accounts.size() && accounts[to] == accounts[to - 1] + 1) ++to;
  return to - from;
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
  ChosenRecords chosen = read_span(store, choices, true);
  const std::vector<std::int64_t> changed = changed_accounts(chosen, change);
  store.unlock(chosen.first, static_cast<std::int64_t>(chosen.records.size()));
  std::vector<RecordChange> changes;
  changes.reserve(changed.size());
  // The span's buffer, read no more, takes each run's records anew.
  std::vector<PlayerRecord> fresh = std::move(chosen.records);
  for (std::size_t i = 0; i < changed.size();) {
    const std::size_t n = run_of(changed, i);
    const std::int64_t account = changed[i];
    const std::string what =
        store.name() + ": " +
        (n == 1 ? "record of account " + std::to_string(account)
                : "records of accounts " + std::to_string(account) + " to " +
                      std::to_string(account + static_cast<std::int64_t>(n) - 1));
    store.lock(account, static_cast<std::int64_t>(n), platform::RangeLock::exclusive, what);
    fresh.resize(n);
    store.read(account, fresh);
    for (std::size_t k = 0; k < n; ++k) {
      RecordChange record{account + static_cast<std::int64_t>(k), fresh[k], fresh[k]};
      change(record.account, record.fresh);
      if (record.fresh.bytes != record.old.bytes) changes.push_back(record);
    }
    i += n;
  }
  if (changes.empty()) return store.close();
  store.write(changes);
}
