#include "files/player_edit.h"

#include <algorithm>
#include <cstring>
#include <span>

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

}  // namespace

ChosenRecords read_chosen(platform::System& system, const std::string& dir,
                          const std::vector<AccountChoice>& choices, bool one_per_name,
                          LockPolicy& locks) {
  PlayerStore store(system, dir, File::Access::read, StoreUse::read, locks);
  ChosenRecords chosen = read_span(store, choices, one_per_name);
  store.close();
  return chosen;
}

namespace {

// The span is read under a shared lock, given back once the records that
// change are known; those are then locked alone, each run of them at once,
// read again, and changed on the bytes read under that lock, so that a
// change another program made in between is kept. Their new bytes take the
// place of the span's in its buffer, which the write sends: a change of
// every record holds two copies of the file, the span and the old bytes in
// the journal's blocks, and `change` runs twice on each record that changes.
// False where a lock gave the lock file back and took it again: another
// run may have changed any record meanwhile, and the locks taken are given
// back for every choice to be made anew.
bool change_once(PlayerStore& store, const std::vector<AccountChoice>& choices,
                 const std::function<void(std::int64_t, PlayerRecord&)>& change) {
  ChosenRecords chosen = read_span(store, choices, true);
  const int hold = store.hand_backs();
  RecordChanges changes;
  changes.accounts.reserve(chosen.accounts.size());
  for (const std::int64_t account : chosen.accounts) {
    PlayerRecord record = chosen.of(account);
    change(account, record);
    if (record.bytes != chosen.of(account).bytes) changes.accounts.push_back(account);
  }
  store.unlock(chosen.first, static_cast<std::int64_t>(chosen.records.size()));
  changes.make_room_for_old();
  changes.fresh = std::move(chosen.records);
  changes.fresh.resize(changes.size());
  bool unchanged_now = false;
  for (std::size_t i = 0; i < changes.size();) {
    const std::size_t n = run_length(changes.accounts, i);
    const std::int64_t account = changes.accounts[i];
    store.lock(account, static_cast<std::int64_t>(n), platform::RangeLock::exclusive,
               store.name() + ": " + records_text(std::span(changes.accounts).subspan(i, n)));
    if (store.hand_backs() != hold) {
      for (std::size_t k = 0; k < i + n;) {
        const std::size_t m = run_length(changes.accounts, k);
        store.unlock(changes.accounts[k], static_cast<std::int64_t>(m));
        k += m;
      }
      return false;
    }
    const std::span<PlayerRecord> old = changes.olds(i, n);
    store.read(account, old);
    for (std::size_t k = 0; k < n; ++k) {
      PlayerRecord& fresh = changes.fresh[i + k];
      fresh = old[k];
      change(account + static_cast<std::int64_t>(k), fresh);
      unchanged_now = unchanged_now || fresh.bytes == old[k].bytes;
    }
    i += n;
  }
  if (unchanged_now) changes.drop_unchanged();
  if (changes.empty()) {
    store.close();
  } else {
    store.write(changes);
  }
  return true;
}

}  // namespace

void update_chosen(platform::System& system, const std::string& dir,
                   const std::vector<AccountChoice>& choices, LockPolicy& locks,
                   const std::function<void(std::int64_t, PlayerRecord&)>& change,
                   const std::function<void()>& anew) {
  PlayerStore store(system, dir, File::Access::read_write, StoreUse::write, locks);
  do {
    if (anew) anew();
  } while (!change_once(store, choices, change));
}
