#include "jobs/add_account.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "files/accounts.h"
#include "files/journal.h"
#include "files/player_list.h"
#include "files/player_store.h"
#include "platform/file.h"
#include "platform/signals.h"
#include "platform/streams.h"
#include "text/reports.h"
#include "util/failure.h"

namespace {

constexpr const Field& kName = field_named("Name");

// Tries for the new record's place: a run that appends meanwhile (and
// holds the place first) moves it on.
constexpr int kPlaceTries = 16;

// Takes the exclusive range lock of the record after the file's last one,
// as the file's length is once it is held: that record's account.
std::int64_t lock_new_place(PlayerStore& store) {
  std::int64_t size = store.size();
  for (int tries = 0; tries < kPlaceTries; ++tries) {
    if (size % static_cast<std::int64_t>(kRecordSize) != 0) {
      const std::int64_t tail = size % static_cast<std::int64_t>(kRecordSize);
      throw Failure(store.name(), std::to_string(tail) + (tail == 1 ? " byte" : " bytes") +
                                      " after its last whole record, where the new record "
                                      "would go (heroform --check tells more); nothing changed");
    }
    const std::int64_t account = whole_records(size);
    if (account > kLastAccount) {
      throw Failure(store.name(), "holds " + std::to_string(account) +
                                      " records, one for every account number; nothing changed");
    }
    store.lock(account, 1, platform::RangeLock::exclusive,
               store.name() + ": the place of the new account " + std::to_string(account));
    if ((size = store.size_now()) == record_offset(account)) return account;
    store.unlock(account, 1);
  }
  throw Failure(store.name(),
                "kept growing while the new record's place was locked; nothing changed");
}

// The new record from the file's `records` (all of them): zeros or a copy,
// with the edits made.
PlayerRecord new_record(const std::string& file, std::span<const PlayerRecord> records,
                        const NewAccount& account) {
  PlayerRecord record;
  if (account.from) {
    if (*account.from >= static_cast<std::int64_t>(records.size())) {
      throw NoRecord(file, "holds no record of account " + std::to_string(*account.from) +
                               " to copy; nothing changed");
    }
    record = records[static_cast<std::size_t>(*account.from)];
  }
  for (const FieldEdit& edit : account.edits) {
    if (const std::string fault = copy_fault(edit, record); !fault.empty()) {
      throw Failure(edit.text, "the new account: " + fault + "; nothing changed");
    }
    const std::string held = apply_edit(edit, record);
    if (held.empty()) continue;
    if (account.strict) throw Failure(edit.text, "the new account: " + held + "; nothing changed");
    warn(edit.text + ": the new account: " + held);
  }
  const std::string_view name = stored_text(kName, record);
  for (std::size_t a = 0; a < records.size() && !name.empty(); ++a) {
    if (same_name(stored_text(kName, records[a]), name)) {
      throw Failure("the new account",
                    "its Name " + shown_text(name, false) + " is account " + std::to_string(a) +
                        "'s already" + (account.from ? "; a copy needs a Name of its own" : "") +
                        "; nothing changed");
    }
  }
  return record;
}

// Prints the new account's number; a print that fails changes nothing of
// what is done: the number goes to standard error instead.
void tell_number(std::int64_t account) {
  const platform::SignalHold hold;  // a reader gone is no end of the run
  const std::string number = std::to_string(account);
  if (const int code = platform::write_standard_output(number + "\n"); code != 0) {
    const std::string line = "heroform: standard output: " + platform::error_text(code) +
                             "; the new account is " + number + "\n";
    std::fputs(message_text(line).c_str(), stderr);
  }
}

}  // namespace

void add_account(platform::System& system, const std::string& dir, const NewAccount& account,
                 LockPolicy& locks) {
  std::vector<std::string> faults;
  for (const FieldEdit& edit : account.edits) {
    if (const std::string fault = edit_fault(edit); !fault.empty()) {
      faults.push_back(edit.text + ": " + fault);
    }
  }
  if (!faults.empty()) throw Faults(faults);
  const bool named = std::any_of(account.edits.begin(), account.edits.end(),
                                 [](const FieldEdit& e) { return e.field == &kName; });
  if (account.from && !named) {
    throw Failure("option --from", "a copy needs a Name of its own: --set Name=...",
                  kExitCommandLine);
  }
  PlayerStore store(system, dir, platform::File::Access::read_write, StoreUse::write, locks);
  const std::int64_t place = lock_new_place(store);
  // Every record is read, under a shared lock, for the copy and the names.
  std::vector<PlayerRecord> records(static_cast<std::size_t>(place));
  store.lock(0, place, platform::RangeLock::shared,
             store.name() + ": records of accounts 0 to " + std::to_string(place - 1));
  store.read(0, records);
  RecordChanges changes;
  changes.appended_to = record_offset(place);
  changes.add(place, PlayerRecord(), new_record(store.name(), records, account));
  store.unlock(0, place);
  store.write(changes);
  tell_number(place);
}
