#include "files/recovery.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <optional>

#include "files/journal.h"
#include "files/player_store.h"
#include "lock/range_lock.h"
#include "lock/removal.h"
#include "platform/holder_wait.h"
#include "platform/looks.h"
#include "platform/path.h"
#include "platform/system_failure.h"
#include "util/failure.h"

namespace {

using platform::File;

constexpr auto kRecordBytes = static_cast<std::int64_t>(kRecordSize);

std::span<std::uint8_t> bytes_of(std::string& s) {
  return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()};
}

// Whether the user `user` may write the player file `player` as its owner,
// as root, or as one of its group where the group may write it.
bool may_write(const platform::Identity& player, std::uint32_t user, std::uint32_t group) {
  return user == 0 || user == player.user || (group == player.group && (player.mode & 020) != 0);
}

// What a journal is found to be: to roll back, or why not.
struct Judged {
  std::optional<RecordChanges> changes;
  bool holds_nothing = false;
  std::string why;
};

class JournalRecovery {
 public:
  JournalRecovery(platform::System& system, File& player, File& guarded, const std::string& journal,
                  bool alone, StoreUse use, const platform::Deadline& deadline, Recovery* done)
      : system_(system),
        player_(player),
        guarded_(guarded),
        journal_(journal),
        alone_(alone),
        use_(use),
        deadline_(deadline),
        done_(*done),
        file_(system) {}

  void run();

 private:
  bool look(platform::Permissions* owner, platform::Identity* id);
  Judged judge(const platform::Permissions& owner, const platform::Identity& id);
  void refuse(const std::string& why);
  void apply(const RecordChanges& changes, const platform::Identity& id);
  bool cut_back(const File& file, const RecordChanges& changes);
  void remove_journal(const platform::Identity& id, const std::string& unconfirmed);

  platform::System& system_;
  File& player_;
  File& guarded_;
  const std::string& journal_;
  bool alone_;
  StoreUse use_;
  const platform::Deadline& deadline_;
  Recovery& done_;
  File file_;  // the journal
  platform::Identity player_id_;
};

// Whether a journal is there: false where none is; throws where it cannot
// be looked for.
bool JournalRecovery::look(platform::Permissions* owner, platform::Identity* id) {
  int code = platform::check_replaceable(system_, journal_, owner, id);
  if (code == 0 && !owner->known) return false;
  // Without the guard (a file system without range locks) and without the
  // lock file, another run may be making its change all or nothing at this
  // moment, and removes its journal once its records are written: a
  // journal is judged only if it stays past the wait for a holder.
  if (!alone_ && code == 0) {
    const std::int64_t end = deadline_.wait_end(system_.now_ms());
    while (owner->known && system_.now_ms() < end) {
      system_.wait_while_there(journal_, platform::kHolderPollMs);
      if ((code = platform::check_replaceable(system_, journal_, owner, id)) != 0) break;
    }
    if (code == 0 && !owner->known) return false;
  }
  if (code != 0 && code != platform::kNotRegular && code != EISDIR) {
    throw system_failure(player_.name() + ": cannot look for its journal " + journal_, code);
  }
  if (code == platform::kNotRegular) owner->known = false, id->kind = platform::EntryKind::other;
  if (code == EISDIR) owner->known = false, id->kind = platform::EntryKind::directory;
  return true;
}

Judged JournalRecovery::judge(const platform::Permissions& owner, const platform::Identity& id) {
  Judged judged;
  std::string& why = judged.why;
  if (id.kind == platform::EntryKind::directory) return {{}, false, "is a directory"};
  if (!owner.known) return {{}, false, "is no regular file (a symbolic link, say)"};
  if (id.links != 1) return {{}, false, "has more than one name"};
  if (owner.user != system_.user_id() && !may_write(player_id_, owner.user, owner.group)) {
    return {{}, false, "belongs to another user, who may not write the player file"};
  }
  // A journal that another program holds without sharing (Windows) is
  // waited for within the bound, as the player file is; one this user may
  // not write is read, checked to be the file that was looked at.
  int opened = platform::wait_out_sharing(
      system_, [&] { return file_.open_in_place(journal_, id); }, deadline_);
  if (opened == EACCES || opened == EPERM) {
    opened = file_.open_existing(journal_, File::Access::read, {}, deadline_);
    if (opened == 0) opened = file_.check_in_place(id);
  }
  if (opened != 0) return {{}, false, "cannot be read: " + platform::error_text(opened)};
  // A journal longer than any of this file's is refused unread.
  const auto size = static_cast<std::uint64_t>(file_.size());
  // (An append's records lie past the file's old end.)
  const std::int64_t records = whole_records(player_.size());
  if (size > longest_journal(records + 1)) {
    return {{},
            false,
            "of " + std::to_string(size) + " bytes, longer than any journal of this player file"};
  }
  std::string head(std::min<std::uint64_t>(size, kJournalHeadBytes), '\0');
  if (const int code = file_.read_at(bytes_of(head), 0); code != 0) {
    return {{}, false, "cannot be read: " + platform::error_text(code)};
  }
  if (holds_no_change(head)) {
    judged.holds_nothing = true;
    return judged;
  }
  const std::optional<JournalHead> parsed = parse_head(head, &why);
  if (!parsed) return judged;
  if ((parsed->device != 0 || parsed->inode != 0) &&
      (parsed->device != player_id_.device || parsed->inode != player_id_.inode)) {
    return {{},
            false,
            "is the journal of another file (device " + std::to_string(parsed->device) +
                ", inode " + std::to_string(parsed->inode) + ")"};
  }
  if (parsed->appended_to < 0 && parsed->count > static_cast<std::uint64_t>(records)) {
    return {{}, false, "names more records than the player file holds"};
  }
  std::string bytes(size, '\0');
  if (const int code = file_.read_at(bytes_of(bytes), 0); code != 0) {
    return {{}, false, "cannot be read: " + platform::error_text(code)};
  }
  judged.changes = parse_journal(bytes, &why);
  if (!judged.changes) return judged;
  for (const std::int64_t account : judged.changes->accounts) {
    if (judged.changes->appended_to < 0 && account >= records) {
      judged.changes.reset();
      why = "names account " + std::to_string(account) + ", beyond the player file";
      break;
    }
  }
  return judged;
}

void JournalRecovery::run() {
  platform::Permissions owner;
  platform::Identity id;
  if (!look(&owner, &id)) return;
  check(player_.name(), player_.look_at(&player_id_));
  Judged judged = judge(owner, id);
  if (judged.holds_nothing) {
    // Only the holder of the guard (or the lock file) may take it for a
    // dead run's: a writer at work may be writing it at this moment.
    if (!alone_) return;
    file_.close();
    platform::Handle none = platform::kNoHandle;
    const int code = remove_if_same(system_, journal_, id, false, &none);
    // A run that only reads goes on past one it cannot remove (held open
    // by another program, say): it holds no change.
    if (code != 0 && code != ESTALE && use_ == StoreUse::read) {
      warn(journal_ +
           ": cannot remove the journal, which holds no change: " + platform::error_text(code));
      return;
    }
    if (code != ESTALE) check(journal_ + ": cannot remove", code);
    warn(journal_ +
         ": removed the journal, which holds no change (its head never reached the "
         "disk, or its run made it inert)");
    return;
  }
  if (!judged.changes) return refuse(judged.why);
  apply(*judged.changes, id);
}

// A journal not this file's, or damaged, is never applied and never
// deleted: a write refuses, a read warns and goes on, and --recover
// --set-aside renames it aside.
void JournalRecovery::refuse(const std::string& why) {
  file_.close();
  const std::string dir = platform::directory_of(player_.name());
  if (use_ == StoreUse::set_aside) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string aside = set_aside_name(journal_, now);
    check(journal_ + ": " + why + "; cannot set it aside as " + aside,
          system_.rename_file(journal_, aside));
    check(aside, system_.sync_directory_of(aside));
    done_.set_aside = aside;
    warn(journal_ + ": " + why + "; no journal of this player file's, set aside as " + aside);
    return;
  }
  const std::string refusal = why + "; no journal of this player file's, left alone (heroform " +
                              "--recover --set-aside " + (dir.empty() ? "." : dir) +
                              " sets it aside)";
  if (use_ != StoreUse::read) throw Failure(journal_, refusal + "; nothing changed");
  warn(journal_ + ": " + refusal);
}

// The journal's records are locked before it is applied, so that a writer
// still at work (one that runs without a lock file) is waited for; a
// journal gone or replaced by then was that writer's, who completed. The
// records go back through the store's own handle of the player file, or,
// where that one only reads, one opened for writing that is the same file.
void JournalRecovery::apply(const RecordChanges& changes, const platform::Identity& id) {
  const std::string& name = player_.name();
  // A run that may not write the player file cannot roll back: its open
  // for writing says why.
  File writable(system_);
  if (!guarded_.writable()) {
    const int code = writable.open_existing(name, File::Access::read_write, name);
    if ((code == EACCES || code == EPERM || code == EROFS) && use_ == StoreUse::read) {
      file_.close();
      done_.read_through = changes;
      const std::string dir = platform::directory_of(name);
      warn(name + ": a run left the change of " + records_text(changes.accounts) + " unfinished (" +
           journal_ + "); read as before that change, which heroform " + "--recover " +
           (dir.empty() ? "." : dir) + " by a user who may write the player " + "file rolls back");
      return;
    }
    check(name, code);
  }
  File* file = guarded_.writable() ? &guarded_ : &writable;
  platform::Identity opened;
  check(name, file->look_at(&opened));
  if (!opened.same_file(player_id_)) {
    throw Failure(name, "replaced while it was opened; nothing changed");
  }
  const std::span<const std::int64_t> accounts = changes.accounts;
  for (std::size_t i = 0; i < changes.size();) {
    const std::size_t n = run_length(accounts, i);
    lock_range(*file, record_offset(accounts[i]), static_cast<std::int64_t>(n) * kRecordBytes,
               platform::RangeLock::exclusive, name + ": " + records_text(accounts.subspan(i, n)),
               deadline_);
    i += n;
  }
  platform::Permissions owner;
  platform::Identity now;
  if (platform::check_replaceable(system_, journal_, &owner, &now) != 0 || !owner.known ||
      !now.same_file(id)) {
    file_.close();
    if (file == &writable) check(name, writable.close());
    return;
  }
  done_.found = true;
  bool written = false;
  std::vector<std::int64_t> kept;
  // The store's own open of the file then sees the length cut back.
  if (changes.appended_to >= 0 && (written = cut_back(*file, changes))) {
    check(name, player_.refresh_size());
  }
  for (std::size_t i = 0; i < changes.size() && changes.appended_to < 0; ++i) {
    const std::int64_t account = accounts[i];
    const PlayerRecord& old = changes.old(i);
    PlayerRecord record;
    check(name, file->read_at(record.bytes, record_offset(account)));
    switch (record_state(record, old, changes.fresh[i], record_offset(account))) {
      case RecordState::old:
        ++done_.restored;
        break;
      case RecordState::fresh:
      case RecordState::torn:
        check(name + ": cannot roll back the " + records_text(accounts.subspan(i, 1)),
              file->write_at(old.bytes, record_offset(account)));
        ++done_.restored;
        written = true;
        break;
      case RecordState::other:
        kept.push_back(account);
        break;
    }
  }
  for (const std::int64_t account : kept) {
    std::vector<std::int64_t> others;
    for (const std::int64_t a : accounts) {
      if (a != account) others.push_back(a);
    }
    warn(
        name + ": record of account " + std::to_string(account) +
        " was changed by another program since an unfinished run wrote it; kept as it is" +
        (others.empty() ? std::string() : "; the same change covered the " + records_text(others)));
  }
  done_.kept.insert(done_.kept.end(), kept.begin(), kept.end());
  const std::string unconfirmed = name + ": records rolled back but not confirmed on the disk";
  if (written) check(unconfirmed, file->sync());
  if (file == &writable) check(unconfirmed, writable.close());
  remove_journal(id, unconfirmed);
  if (use_ == StoreUse::recover || use_ == StoreUse::set_aside) return;
  warn(journal_ + ": rolled back the change of " + std::to_string(changes.size()) +
       (changes.size() == 1 ? " record" : " records") + " that a run left unfinished");
}

// The roll back of an append: the file is cut back to its old length
// while its length is that, the appended records' or a part of them: no
// other program has appended after them. Whether anything was cut.
bool JournalRecovery::cut_back(const File& file, const RecordChanges& changes) {
  const std::string& name = player_.name();
  platform::Identity now;
  check(name, file.look_at(&now));
  const std::int64_t end =
      changes.appended_to + static_cast<std::int64_t>(changes.size() * kRecordSize);
  if (now.size < changes.appended_to || now.size > end) {
    done_.kept = changes.accounts;
    warn(name + ": " + records_text(changes.accounts) +
         " appended by an unfinished run, kept: the file's length, " + std::to_string(now.size) +
         " bytes, is no longer what that run made it");
    return false;
  }
  done_.restored = changes.size();
  if (now.size == changes.appended_to) return false;
  check(name + ": cannot cut back the " + records_text(changes.accounts),
        file.truncate(changes.appended_to));
  return true;
}

// The journal applied is made inert through its handle before its name
// goes, so that the name, renamed away or brought back, rolls back nothing.
void JournalRecovery::remove_journal(const platform::Identity& id, const std::string& unconfirmed) {
  static constexpr std::array<std::uint8_t, kJournalHeadBytes> kBroken{};
  const bool file_was_writable = file_.writable();
  if (file_was_writable) {
    check(journal_ + ": cannot make it inert", file_.write_at(kBroken, 0));
    check(journal_ + ": cannot make it inert", file_.sync());
  }
  file_.close();
  // Inert, it rolls back nothing more: a removal that fails is told, and
  // the next run removes it.
  platform::Handle none = platform::kNoHandle;
  if (const int code = remove_if_same(system_, journal_, id, false, &none);
      code != 0 && code != ESTALE) {
    if (!file_was_writable) check(journal_ + ": cannot remove", code);
    warn(journal_ + ": cannot remove the journal rolled back, which is inert and is removed " +
         "by the next run: " + platform::error_text(code));
    return;
  }
  check(unconfirmed, system_.sync_directory_of(journal_));
}

}  // namespace

void recover_journal(platform::System& system, File& player, File& guarded,
                     const std::string& journal, bool alone, StoreUse use,
                     const platform::Deadline& deadline, Recovery* done) {
  JournalRecovery(system, player, guarded, journal, alone, use, deadline, done).run();
}

void read_through(const RecordChanges& changes, std::int64_t first,
                  std::span<PlayerRecord> records) {
  const auto end = first + static_cast<std::int64_t>(records.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::int64_t account = changes.accounts[i];
    if (account < first || account >= end) continue;
    PlayerRecord& record = records[static_cast<std::size_t>(account - first)];
    if (record_state(record, changes.old(i), changes.fresh[i], record_offset(account)) !=
        RecordState::other) {
      record = changes.old(i);
    }
  }
}

std::string set_aside_name(const std::string& journal, std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return journal + "." + stamp;
}
