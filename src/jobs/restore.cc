/*
 * Puts records of a backup back into the player file, or with dry_run prints what would change.
 * The backup is read whole into memory and closed before the player file is touched, and its
 * records are indexed by account number. Choices by number are checked against it up front; names
 * can be checked only once they are looked up in the player file, which in_backup does for each
 * account. The real run writes through update_chosen, the dry run reads through read_chosen.
 */
#include "jobs/restore.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "files/game_files.h"
#include "files/player_edit.h"
#include "lock/range_lock.h"
#include "platform/file.h"
#include "platform/streams.h"
#include "platform/system_failure.h"
#include "record/player_record.h"
#include "text/field_edit.h"
#include "util/failure.h"

namespace {

// The whole records of the backup `name`, read under a shared range lock
// of all of it; a tail after them is told and left out.
std::vector<PlayerRecord> read_backup(platform::System& system, const std::string& name,
                                      const platform::Deadline& deadline) {
  platform::File file(system);
  check(name, file.open_existing(name, platform::File::Access::read));
  lock_range(file, 0, platform::kToAnyEnd, platform::RangeLock::shared, file.name(), deadline);
  const std::int64_t records = whole_records(file.size());
  std::vector<PlayerRecord> backup(static_cast<std::size_t>(records));
  // An empty backup is no error here: it gives an empty vector, which has no backup[0] to read
  // into.
  if (!backup.empty()) {
    check(file.name(), file.read_at({backup[0].bytes.data(), backup.size() * kRecordSize}, 0));
  }
  if (const std::int64_t tail = file.size() - record_offset(records); tail != 0) {
    warn(file.name() + ": " + std::to_string(tail) + (tail == 1 ? " byte" : " bytes") +
         " after its last whole record, left out");
  }
  check(file.name(), file.close());
  return backup;
}

// The records held are told as a range from 0: 5 records are accounts 0 to 4. With none there is
// no such range, so the message says that instead.
NoRecord not_in_backup(const std::string& file, std::int64_t account, std::size_t records) {
  return NoRecord(file, "holds no record of account " + std::to_string(account) +
                            (records == 0 ? std::string(": it holds no whole record")
                                          : "; its records are of accounts 0 to " +
                                                std::to_string(records - 1)) +
                            "; nothing changed");
}

// "Account N: ..." for a record whose bytes differ only where no key shows.
void append_unshown(std::string& out, std::int64_t account, const PlayerRecord& before,
                    const PlayerRecord& after) {
  if (before.bytes == after.bytes) return;
  for (const CarriedRange& r : carried_ranges) {
    // r.last is the last byte of the range itself, so the end passed to std::equal is one past it.
    if (!std::equal(before.bytes.begin() + r.first, before.bytes.begin() + r.last + 1,
                    after.bytes.begin() + r.first)) {
      out += "Account " + std::to_string(account) + ": the bytes " + std::string(r.what) + ", " +
             std::to_string(r.first) + " to " + std::to_string(r.last) + ", differ\n";
    }
  }
}

}  // namespace

void restore_accounts(platform::System& system, const std::string& file, const std::string& dir,
                      const std::vector<AccountChoice>& given, const RestoreOptions& options,
                      LockPolicy& locks) {
  refuse_game_file(system, file, dir, "--restore");
  const std::vector<PlayerRecord> backup = read_backup(system, file, locks.deadline);
  // From here on an empty choice and a plain `all` are the same case.
  const std::vector<AccountChoice> choices =
      given.empty() ? std::vector<AccountChoice>{*parse_account("all")} : given;
  const bool all =
      std::any_of(choices.begin(), choices.end(), [](const AccountChoice& c) { return c.all; });
  for (const AccountChoice& c : choices) {
    if (!c.all && c.name.empty() && c.last >= static_cast<std::int64_t>(backup.size())) {
      // Names the first account that is missing, not the first one chosen. With 10 records, a
      // choice of 5 to 12 names account 10, and one of 11 to 12 names 11.
      throw not_in_backup(file, std::max(c.first, static_cast<std::int64_t>(backup.size())),
                          backup.size());
    }
  }
  // Whether the account takes the backup's record; one beyond the backup
  // only `all` takes, and then it is left as it is.
  const auto in_backup = [&](std::int64_t account) {
    if (account < static_cast<std::int64_t>(backup.size())) return true;
    if (all) return false;
    throw not_in_backup(file, account, backup.size());
  };
  if (!options.dry_run) {
    return update_chosen(system, dir, choices, locks, [&](std::int64_t account, PlayerRecord& r) {
      // An account beyond the backup, met under `all`, leaves `r` as it was read, so its record
      // does not differ and is not changed.
      if (in_backup(account)) r = backup[static_cast<std::size_t>(account)];
    });
  }
  const ChosenRecords chosen = read_chosen(system, dir, choices, true, locks);
  std::string out;
  for (const std::int64_t account : chosen.accounts) {
    if (!in_backup(account)) continue;
    // The records read start at chosen.first, while the backup starts at account 0. With a first
    // account of 10, account 12 is chosen.records[2] but backup[12].
    const PlayerRecord& before = chosen.records[static_cast<std::size_t>(account - chosen.first)];
    const PlayerRecord& after = backup[static_cast<std::size_t>(account)];
    append_changes(out, account, before, after, options.utf8);
    // Follows append_changes to catch differences in bytes that no key shows; without it such a
    // record would look unchanged in the dry run.
    append_unshown(out, account, before, after);
  }
  // Written in one go after the loop, so a named account that the backup lacks throws before
  // anything is printed.
  check("standard output", platform::write_standard_output(out));
}
