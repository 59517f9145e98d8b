#include "files/player_store.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "lock/range_lock.h"
#include "lock/removal.h"
#include "platform/holder_wait.h"
#include "platform/looks.h"
#include "platform/path.h"
#include "platform/signals.h"
#include "platform/system_failure.h"

namespace {

using platform::File;

constexpr auto kRecordBytes = static_cast<std::int64_t>(kRecordSize);

// The bytes of `records`, in one span.
std::span<const std::uint8_t> bytes_of(std::span<const PlayerRecord> records) {
  return {records.front().bytes.data(), records.size() * kRecordSize};
}

// The owner of the file `path`, or none where it cannot be told.
std::optional<std::uint32_t> owner_of(platform::System& system, const std::string& path) {
  platform::Permissions permissions;
  platform::Identity ignored;
  if (platform::check_replaceable(system, path, &permissions, &ignored) != 0 ||
      !permissions.known) {
    return std::nullopt;
  }
  return permissions.user;
}

// Reads the whole file `path`, never through a symbolic link, if it is
// still the file `looked` shows with one name: empty, or what went wrong.
std::string read_whole(platform::System& system, const std::string& path,
                       const platform::Identity& looked, std::string* bytes) {
  File file(system);
  if (const int code = file.open_in_place(path, looked); code != 0) {
    return "cannot be read: " + platform::error_text(code);
  }
  bytes->resize(static_cast<std::size_t>(file.size()));
  const int code = file.read_at({reinterpret_cast<std::uint8_t*>(bytes->data()), bytes->size()}, 0);
  file.close();
  return code == 0 ? std::string() : "cannot be read: " + platform::error_text(code);
}

}  // namespace

std::string player_path(const std::string& dir) { return dir + "player.dat"; }

std::size_t run_length(std::span<const std::int64_t> accounts, std::size_t from) {
  std::size_t to = from + 1;
  while (to < accounts.size() && accounts[to] == accounts[to - 1] + 1) ++to;
  return to - from;
}

std::string records_text(std::span<const std::int64_t> accounts) {
  if (accounts.size() == 1) return "record of account " + std::to_string(accounts[0]);
  std::string text = "records of accounts ";
  for (std::size_t i = 0; i < accounts.size();) {
    const std::size_t n = run_length(accounts, i);
    if (i > 0) text += ", ";
    text += std::to_string(accounts[i]);
    if (n > 1) text += " to " + std::to_string(accounts[i + n - 1]);
    i += n;
  }
  return text;
}

PlayerStore::PlayerStore(platform::System& system, const std::string& dir, File::Access access,
                         StoreUse use, LockPolicy& locks)
    : system_(system),
      locks_(locks),
      path_(player_path(dir)),
      lock_(std::in_place, system, path_, locks),
      file_(system) {
  // A file that cannot be opened is named as the lock's look found it,
  // or as its directory spells it where one look tells (Windows).
  const std::string spelling = lock_->data_spelling();
  if (const int code = file_.open_existing(path_, access, spelling, locks_.deadline); code != 0) {
    std::string spelt = spelling;
    if (spelt.empty() && system_.spell_entry(path_, &spelt) != 0) spelt = path_;
    throw system_failure(spelt, code, locks_.deadline);
  }
  journal_ = journal_path(file_.name());
  roll_back(use);
}

void PlayerStore::lock(std::int64_t first, std::int64_t count, platform::RangeLock kind,
                       const std::string& what) {
  // A range lock of length 0 would reach to any end: an empty read needs none.
  if (count == 0) return;
  // Only a store that holds no other range lock may give the lock file
  // back: a run that kept records locked without it could hold up the run
  // that takes it next.
  if (held_ranges_ == 0 && lock_->taken()) {
    lock_handing_back(record_offset(first), count * kRecordBytes, kind, what);
  } else {
    lock_range(file_, record_offset(first), count * kRecordBytes, kind, what, locks_.deadline);
  }
  ++held_ranges_;
}

// Between tries, the records are watched without the lock file, asked
// without locking, and the lock file is taken again only once they look
// free (or the system cannot tell). The ending signals are held all the
// while, as the guard held them, so that one ends the wait as it ends
// lock_range's.
void PlayerStore::lock_handing_back(std::int64_t offset, std::int64_t length,
                                    platform::RangeLock kind, const std::string& what) {
  int code = file_.try_range_lock(offset, length, kind);
  if (code == EBUSY) {
    const platform::SignalHold signals;
    const std::int64_t give_up = locks_.deadline.wait_end(system_.now_ms());
    while (code == EBUSY) {
      lock_.reset();
      platform::RangeHolder holder;
      do {
        if (system_.now_ms() >= give_up) {
          throw held_too_long(file_, offset, length, kind, what, locks_.deadline);
        }
        if (!system_.pause(platform::kHolderPollMs, platform::Pause::unless_ending)) {
          throw Failure(what, "interrupted");
        }
      } while (file_.range_lock_holder(offset, length, kind, &holder) == 0);
      // The lock file's wait ends with the range lock's bound, in the words
      // of a range lock held too long.
      LockPolicy again = locks_;
      again.caveat_told = true;
      again.deadline = locks_.deadline.cut_at(give_up);
      try {
        lock_.emplace(system_, path_, again);
      } catch (const Failure&) {
        if (system_.now_ms() < give_up) throw;
        throw held_too_long(file_, offset, length, kind, what, locks_.deadline);
      }
      code = file_.try_range_lock(offset, length, kind);
    }
  }
  note_range_lock(code, what);
}

void PlayerStore::read(std::int64_t first, std::span<PlayerRecord> into) const {
  if (into.empty()) return;
  check(name(),
        file_.read_at({into[0].bytes.data(), into.size() * kRecordSize}, record_offset(first)));
}

// A lock that cannot be given back is kept till the file is closed: it
// holds other programs off longer, and this store's own locks of the same
// records still take its place.
void PlayerStore::unlock(std::int64_t first, std::int64_t count) {
  if (count == 0) return;
  (void)file_.release_range_lock(record_offset(first), count * kRecordBytes);
  --held_ranges_;
}

void PlayerStore::close() { check(name(), file_.close()); }

std::int64_t PlayerStore::size_now() const {
  platform::Identity now;
  check(name(), file_.look_at(&now));
  return now.size;
}

// Where the look for the lock read the directory and found no lock file
// there (so that the lock was taken at that look), that reading tells
// whether a journal is there, and no call is needed. A journal found is
// judged only under its guard (journal_guard.h), which its writer holds
// from before its creation to after its removal: a writer at work, with
// or without the lock file, is waited for. The guard is exclusive through
// a handle of the player file for writing, where this run may write it;
// else shared, which lets this run judge it but not roll it back.
void PlayerStore::roll_back(StoreUse use) {
  const platform::Listing& listing = lock_->listing();
  const std::string player = name();
  if (lock_->taken() && listing.dir == platform::directory_of(player) &&
      platform::spelling_in(listing, lock_name(player)).empty() &&
      platform::spelling_in(listing, journal_).empty()) {
    return;
  }
  platform::Permissions owner;
  platform::Identity id;
  if (platform::check_replaceable(system_, journal_, &owner, &id) == 0 && !owner.known) return;
  File writable(system_);
  const bool may_write = writable.open_existing(player, File::Access::read_write, player) == 0;
  File& guarded = may_write ? writable : file_;
  JournalGuard guard(guarded);
  const int code = guard.take(
      may_write ? platform::RangeLock::exclusive : platform::RangeLock::shared, locks_.deadline);
  if (code == platform::kHeldTooLong || code == EINTR) {
    const std::string why = code == EINTR
                                ? "interrupted while its writer is at work"
                                : "its writer is still at work after " +
                                      std::to_string(locks_.deadline.wait_ms() / 1000) + " s";
    if (use != StoreUse::read) throw Failure(journal_, why + "; nothing changed");
    warn(journal_ + ": " + why + "; left alone");
    return;
  }
  judge_journal(use, guarded, guard.held());
}

void PlayerStore::judge_journal(StoreUse use, File& guarded, bool guard_held) {
  const std::string player = name();
  platform::Permissions owner;
  platform::Identity id;
  int code = platform::check_replaceable(system_, journal_, &owner, &id);
  if (code == 0 && !owner.known) return;  // none there
  // Without the guard (a file system without range locks) and without the
  // lock file, another run may be making its change all or nothing at this
  // moment, and removes its journal once its records are written: a
  // journal is judged only if it stays past the wait for a holder.
  if (!guard_held && !lock_->taken() && code == 0) {
    const std::int64_t end = locks_.deadline.wait_end(system_.now_ms());
    while (owner.known && system_.now_ms() < end) {
      system_.wait_while_there(journal_, platform::kHolderPollMs);
      if ((code = platform::check_replaceable(system_, journal_, &owner, &id)) != 0) break;
    }
    if (code == 0 && !owner.known) return;
  }
  if (code != 0 && code != platform::kNotRegular && code != EISDIR) {
    throw system_failure(player + ": cannot look for its journal " + journal_, code);
  }
  std::string why;
  if (code == platform::kNotRegular) {
    why = "is no regular file (a symbolic link, say)";
  } else if (code == EISDIR) {
    why = "is a directory";
  } else if (id.links != 1) {
    why = "has more than one name";
  } else if (owner.user != system_.user_id() && owner.user != owner_of(system_, player)) {
    why = "belongs to another user";
  }
  std::string bytes;
  if (why.empty()) why = read_whole(system_, journal_, id, &bytes);
  // Only a run that holds the guard (or, without one, the lock file) may
  // take a journal cut short to be a dead run's: a writer at work may
  // still be writing it.
  if (why.empty() && (guard_held || lock_->taken()) && is_unfinished_journal(bytes)) {
    platform::Handle none = platform::kNoHandle;
    check(journal_ + ": cannot remove", remove_if_same(system_, journal_, id, true, &none));
    warn(journal_ + ": removed the journal of a change that a run left before writing it");
    return;
  }
  std::optional<RecordChanges> changes;
  if (why.empty()) changes = parse_journal(bytes, &why);
  // An append's records lie past the file's old end: what they left is
  // judged by the file's length.
  if (changes && changes->appended_to < 0) {
    for (const std::int64_t account : changes->accounts) {
      if (account >= records()) {
        why = "names account " + std::to_string(account) + ", beyond the player file";
        break;
      }
    }
  }
  if (!why.empty()) {
    const std::string refusal = why + "; no journal of this player file's, left alone";
    if (use != StoreUse::read) throw Failure(journal_, refusal + "; nothing changed");
    warn(journal_ + ": " + refusal);
    return;
  }
  // A run that may not write the player file cannot roll back: its open
  // for writing says why.
  if (&guarded == &file_) {
    throw system_failure(player, guarded.open_existing(player, File::Access::read_write, player));
  }
  apply_journal(*changes, id, use, guarded);
}

// The journal's records are locked before it is applied, so that a writer
// still at work (one that runs without a lock file or a guard) is waited
// for; a journal gone or replaced by then was that writer's, who completed.
void PlayerStore::apply_journal(const RecordChanges& changes, const platform::Identity& id,
                                StoreUse use, File& file) {
  const std::span<const std::int64_t> accounts = changes.accounts;
  for (std::size_t i = 0; i < changes.size();) {
    const std::size_t n = run_length(accounts, i);
    lock_range(file, record_offset(accounts[i]), static_cast<std::int64_t>(n) * kRecordBytes,
               platform::RangeLock::exclusive, name() + ": " + records_text(accounts.subspan(i, n)),
               locks_.deadline);
    i += n;
  }
  platform::Permissions owner;
  platform::Identity now;
  if (platform::check_replaceable(system_, journal_, &owner, &now) != 0 || !owner.known ||
      !now.same_file(id)) {
    return check(name(), file.close());
  }
  recovery_.found = true;
  bool written = false;
  // The store's own open of the file then sees the length cut back.
  if (changes.appended_to >= 0 && (written = cut_back(file, changes))) {
    check(name(), file_.refresh_size());
  }
  for (std::size_t i = 0; i < changes.size() && changes.appended_to < 0; ++i) {
    const std::int64_t account = accounts[i];
    const PlayerRecord& old = changes.old(i);
    PlayerRecord record;
    check(name(), file.read_at(record.bytes, record_offset(account)));
    if (record.bytes == old.bytes) {
      ++recovery_.restored;
    } else if (holds_the_change(record, old, changes.fresh[i])) {
      check(name() + ": cannot roll back the " + records_text(accounts.subspan(i, 1)),
            file.write_at(old.bytes, record_offset(account)));
      ++recovery_.restored;
      written = true;
    } else {
      recovery_.kept.push_back(account);
      warn(name() + ": record of account " + std::to_string(account) +
           " was changed by another program since an unfinished run wrote it; kept as it is");
    }
  }
  const std::string unconfirmed = name() + ": records rolled back but not confirmed on the disk";
  if (written) check(unconfirmed, file.sync());
  platform::Handle none = platform::kNoHandle;
  check(journal_ + ": cannot remove", remove_if_same(system_, journal_, id, false, &none));
  check(unconfirmed, system_.sync_directory_of(journal_));
  check(unconfirmed, file.close());
  if (use == StoreUse::recover) return;
  warn(journal_ + ": rolled back the change of " + std::to_string(changes.size()) +
       (changes.size() == 1 ? " record" : " records") + " that a run left unfinished");
}

// The roll back of an append: the file is cut back to its old length
// while its length is that, the appended records' or a part of them: no
// other program has appended after them. Whether anything was cut.
bool PlayerStore::cut_back(const File& file, const RecordChanges& changes) {
  platform::Identity now;
  check(name(), file.look_at(&now));
  const std::int64_t end =
      changes.appended_to + static_cast<std::int64_t>(changes.size() * kRecordSize);
  if (now.size < changes.appended_to || now.size > end) {
    recovery_.kept = changes.accounts;
    warn(name() + ": " + records_text(changes.accounts) +
         " appended by an unfinished run, kept: the file's length, " + std::to_string(now.size) +
         " bytes, is no longer what that run made it");
    return false;
  }
  recovery_.restored = changes.size();
  if (now.size == changes.appended_to) return false;
  check(name() + ": cannot cut back the " + records_text(changes.accounts),
        file.truncate(changes.appended_to));
  return true;
}

// The journal's guard is taken before the journal is made and held till
// it is removed (see write()).
void PlayerStore::write_journal(RecordChanges& changes, const std::string& unchanged) {
  platform::Permissions player;
  platform::Identity ignored;
  if (platform::check_replaceable(system_, name(), &player, &ignored) != 0) player = {};
  guard_.emplace(file_);
  if (const int code = guard_->take(platform::RangeLock::exclusive, locks_.deadline);
      code == EINTR) {
    throw Failure(unchanged, "interrupted");
  } else if (code == platform::kHeldTooLong) {
    throw Failure(unchanged, "the journal " + journal_ + " is another run's at work");
  }
  own_journal_.emplace(system_, journal_);
  int made = own_journal_->create(player);
  // Without the lock file or the guard another run's journal may stand in
  // the way until that run's records are written.
  const std::int64_t end = locks_.deadline.wait_end(system_.now_ms());
  while (made == EEXIST && !lock_->taken() && !guard_->held() && system_.now_ms() < end) {
    system_.wait_while_there(journal_, platform::kHolderPollMs);
    made = own_journal_->create(player);
  }
  check(unchanged + ": cannot create the journal " + journal_, made);
  if (const int code = own_journal_->write_and_sync(changes.journal()); code != 0) {
    own_journal_->remove();
    throw system_failure(unchanged, code);
  }
}

// Puts back the old bytes of the runs before change `from` and of the
// first `written` bytes from it on: 0, or what went wrong. The bytes go
// into blocks that the write has just shown to be there.
int PlayerStore::undo(const RecordChanges& changes, std::size_t from, std::size_t written) {
  if (changes.appended_to >= 0) return file_.truncate(changes.appended_to);
  const std::span<const std::int64_t> accounts = changes.accounts;
  for (std::size_t i = 0; i < from;) {
    const std::size_t n = run_length(accounts, i);
    if (const int code = file_.write_at(bytes_of(changes.olds(i, n)), record_offset(accounts[i]));
        code != 0) {
      return code;
    }
    i += n;
  }
  if (written == 0) return 0;
  return file_.write_at(bytes_of(changes.olds(from, run_length(accounts, from))).first(written),
                        record_offset(accounts[from]));
}

void PlayerStore::write(RecordChanges& changes) {
  if (changes.empty()) return;
  const std::span<const std::int64_t> accounts = changes.accounts;
  const std::string what = name() + ": " + records_text(accounts);
  for (std::size_t i = 0; i < changes.size();) {
    const std::size_t n = run_length(accounts, i);
    check(what + " unchanged",
          file_.reserve(record_offset(accounts[i]), static_cast<std::int64_t>(n) * kRecordBytes));
    i += n;
  }
  lock_->confirm_held();
  const bool journaled = changes.appended_to >= 0 || needs_journal(accounts);
  if (!system_.pause(0, platform::Pause::unless_ending)) {
    throw Failure(what, "interrupted; nothing changed");
  }
  if (journaled) write_journal(changes, what + " unchanged");
  // From the journal's sync, or where there is none from the one write's
  // start, the change is made to its end: an ending signal ends nothing.
  platform::hold_to_the_end();
  // The journal stays wherever the file is not shown to be on the disk as
  // this run leaves it: a power cut could otherwise leave part of the new
  // bytes there with nothing to roll them back.
  const std::string kept = journaled ? "; the journal " + journal_ +
                                           " is kept, so that the next run rolls the change back"
                                     : "";

  for (std::size_t i = 0; i < changes.size();) {
    const std::size_t n = run_length(accounts, i);
    std::size_t written = 0;
    if (const int code = file_.write_at(bytes_of(std::span(changes.fresh).subspan(i, n)),
                                        record_offset(accounts[i]), &written);
        code != 0) {
      // A write stopped part way is undone: the bytes it replaced go back.
      if (undo(changes, i, written) != 0) {
        const std::size_t touched = i + (written + kRecordSize - 1) / kRecordSize;
        throw system_failure(
            name() + ": " + records_text(accounts.first(touched)) + " may be partly new" + kept,
            code);
      }
      if (journaled) {
        if (file_.sync() != 0) {
          throw system_failure(what + " unchanged but not confirmed on the disk" + kept, code);
        }
        // The file is shown to hold its old bytes: a journal that a failed
        // removal leaves, or that the directory brings back, rolls back
        // nothing.
        own_journal_->remove();
        system_.sync_directory_of(journal_);
      }
      throw system_failure(what + " unchanged", code);
    }
    i += n;
  }
  // Past the write the file may hold the new records already; a failure to
  // get them to the disk must not read as "nothing changed".
  const std::string unconfirmed =
      name() + (changes.size() == 1 ? ": new record written" : ": new records written") +
      " but not confirmed on the disk";
  if (const int code = file_.sync(); code != 0) throw system_failure(unconfirmed + kept, code);
  if (journaled) {
    check(journal_ + ": cannot remove, so the next run rolls the change back",
          own_journal_->remove());
    check(unconfirmed, system_.sync_directory_of(journal_));
    guard_.reset();
  }
  check(unconfirmed, file_.close());
}
