#include "files/player_store.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "files/link_rule.h"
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
  if (const std::string why = link_refusal(system_, file_); !why.empty()) {
    throw Failure(file_.name(), why);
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
      ++hand_backs_;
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
  if (recovery_.read_through) read_through(*recovery_.read_through, first, into);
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
  // The journal is judged under its guard, taken through a handle of the
  // player file open for writing where this run may write it (else,
  // shared, through the store's own).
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
  recover_journal(system_, file_, guarded, journal_, lock_->taken() || guard.held(), use,
                  locks_.deadline, &recovery_);
  guard.release();
  if (may_write) check(player, writable.close());
}

// The journal is tied to the player file by its device and inode, where
// the file system keeps them across remounts (not a network's or FUSE's).
void PlayerStore::write_journal(RecordChanges& changes, const std::string& unchanged) {
  platform::Permissions player;
  platform::Identity ignored;
  if (platform::check_replaceable(system_, name(), &player, &ignored) != 0) player = {};
  platform::Identity id;
  check(unchanged, file_.look_at(&id));
  if (!system_.file_system_kind(platform::directory_of(name())).empty()) id.device = id.inode = 0;
  guard_.emplace(file_);
  if (const int code = guard_->take(platform::RangeLock::exclusive, locks_.deadline);
      code == EINTR) {
    throw Failure(unchanged, "interrupted");
  } else if (code == platform::kHeldTooLong) {
    throw Failure(unchanged, "the journal " + journal_ + " is another run's at work");
  }
  // Without the lock file or the guard another run's journal may stand in
  // the way until that run's records are written.
  journal_file_.emplace(system_, journal_);
  const int code = journal_file_->create(changes.journal(id.device, id.inode), player,
                                         !lock_->taken() && !guard_->held(),
                                         locks_.deadline.wait_end(system_.now_ms()));
  if (code == 0) return;
  const bool made = journal_file_->made();
  journal_file_.reset();
  throw system_failure(made ? unchanged : unchanged + ": cannot create the journal " + journal_,
                       code);
}

// The journal is made inert first: from then on its name, wherever it
// is, rolls back nothing, and the change is complete whatever its removal
// meets.
void PlayerStore::remove_journal(const std::string& unconfirmed) {
  bool written = false;
  if (const int code = journal_file_->make_inert(&written); code != 0) {
    throw system_failure(
        written ? name() + ": new records written, but the journal " + journal_ +
                      " is not confirmed inert on the disk: a power cut before the next run " +
                      "may roll the change back"
                : unconfirmed + "; the journal " + journal_ + " is kept, so that the next " +
                      "run rolls the change back",
        code);
  }
  const int code = journal_file_->remove();
  journal_file_.reset();
  if (code == ENOENT) {
    warn(journal_ + ": its name had gone (renamed away) when the change was complete; the " +
         "journal is inert and rolls back nothing");
  } else if (code != 0) {
    warn(journal_ + ": cannot remove the journal of the change made, which is inert and is " +
         "removed by the next run: " + platform::error_text(code));
  }
  guard_.reset();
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
  // bytes there with nothing to roll them back. The next run rolls the
  // change back only where the journal's name is still on it.
  const auto kept = [&] {
    if (!journaled) return std::string();
    if (!journal_file_->named()) {
      return "; the journal's name " + journal_ + " has gone (renamed away), so that no run " +
             "rolls the change back";
    }
    return "; the journal " + journal_ + " is kept, so that the next run rolls the change back";
  };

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
            name() + ": " + records_text(accounts.first(touched)) + " may be partly new" + kept(),
            code);
      }
      if (journaled) {
        if (file_.sync() != 0) {
          throw system_failure(what + " unchanged but not confirmed on the disk" + kept(), code);
        }
        // The file is shown to hold its old bytes: a journal that a failed
        // removal leaves, or that the directory brings back, rolls back
        // nothing.
        if (journal_file_->make_inert(nullptr) == 0) (void)journal_file_->remove();
        journal_file_.reset();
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
  if (const int code = file_.sync(); code != 0) throw system_failure(unconfirmed + kept(), code);
  if (journaled) remove_journal(unconfirmed);
  check(unconfirmed, file_.close());
}
