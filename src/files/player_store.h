// The one place where the player file is opened, read and written: under
// its lock file and range locks of the records at hand, every write of
// only the records whose bytes change, undone when it cannot complete,
// and made all or nothing by a journal where a power cut could leave it
// half done (see journal.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/journal.h"
#include "files/journal_file.h"
#include "files/journal_guard.h"
#include "files/recovery.h"
#include "lock/lock_file.h"
#include "lock/lock_policy.h"
#include "platform/file.h"
#include "platform/system.h"
#include "record/player_record.h"
#include "util/failure.h"

// The player file holds no whole record for the account: a loop over the
// accounts has come to the end (exit code 3).
class NoRecord : public Failure {
 public:
  NoRecord(std::string_view what, std::string_view why) : Failure(what, why, kExitNoRecord) {}
};

// The player file's path in the game directory `dir`, which is empty or ends
// in the directory separator.
std::string player_path(const std::string& dir);

class PlayerStore {
 public:
  // Takes the lock of the player file in `dir` and opens the file for
  // `access`. A journal beside it that a run left behind is rolled back
  // first, once its writer is shown gone (its range locks are free): each
  // record that still holds what that run wrote, whole or torn by
  // sectors, gets its old bytes, one that another program changed since
  // is kept and named on standard error. A journal that is not this
  // file's is left alone and reported (see recovery.h and StoreUse).
  PlayerStore(platform::System& system, const std::string& dir, platform::File::Access access,
              StoreUse use, LockPolicy& locks);

  // The player file's name as found.
  const std::string& name() const { return file_.name(); }
  // The whole records the file holds, and its length when it was opened
  // (bytes after the last whole record included).
  std::int64_t records() const { return whole_records(file_.size()); }
  std::int64_t size() const { return file_.size(); }
  // Its length as it is now.
  std::int64_t size_now() const;
  const Recovery& recovery() const { return recovery_; }

  // Takes a range lock of `count` records from `first` (none for 0
  // records), waiting while another program holds one that meets it;
  // `what` names them in a message. Where the store holds the lock file
  // and no other range lock, the wait gives the lock file back, so that
  // runs whose records are free go on meanwhile, and takes both again in
  // the usual order (lock file, then range lock) once the records look
  // free, within the one bound of lock_range counted from the first try.
  void lock(std::int64_t first, std::int64_t count, platform::RangeLock kind,
            const std::string& what);
  // How many times lock() has given the lock file back and taken it again:
  // what was read under the hold before may have changed since.
  int hand_backs() const { return hand_backs_; }
  // Gives back the range lock of those records, as lock() took it.
  void unlock(std::int64_t first, std::int64_t count);
  // Reads the records from `first` on into `into`.
  void read(std::int64_t first, std::span<PlayerRecord> into) const;
  // Copies the whole file, as long as it was when opened, to `target` from
  // its position: 0 or an error code (see System::copy_range).
  int copy_to(const platform::File& target) const { return target.copy_from(file_, 0, size()); }

  // Writes the new bytes of `changes` (ascending accounts, each under an
  // exclusive range lock of this store's, its old bytes as read under
  // it), in one write for each run of adjacent records, and syncs them.
  // An append (RecordChanges::appended_to, the file's length as it is)
  // lengthens the file by its records, and is undone and rolled back by
  // cutting the file back to that length.
  // Where needs_journal() says so, and for every append, their old and
  // new bytes go to the journal first, synced with its directory entry
  // (see JournalFile), and the journal is made inert and removed once the
  // records are synced; a journal whose name has gone by then (renamed
  // away) is inert all the same, and the change is complete. From the
  // journal's sync on (or, without a journal, from the write's start) an
  // ending signal is held to the run's end and ends nothing (see
  // signals.h).
  // A failure before the write leaves the file as it was; a write that
  // cannot complete is undone, and its Failure says that the records are
  // unchanged, or names the ones that may be partly new; one past the
  // write says that the new records were written but not confirmed. The
  // journal goes only once the file is synced (after the write, or after
  // its undo): where that sync fails, or the undo does, it stays, the
  // Failure says that the next run rolls the change back, and that run
  // (or --recover) puts back the old bytes of every record it holds.
  void write(RecordChanges& changes);

  // Closes the file, reporting a failure.
  void close();

 private:
  void roll_back(StoreUse use);
  void write_journal(RecordChanges& changes, const std::string& unchanged);
  void remove_journal(const std::string& unconfirmed);
  int undo(const RecordChanges& changes, std::size_t from, std::size_t written);
  void lock_handing_back(std::int64_t offset, std::int64_t length, platform::RangeLock kind,
                         const std::string& what);

  platform::System& system_;
  LockPolicy& locks_;
  std::string path_;
  std::optional<LockGuard> lock_;  // engaged but while lock() has given it back
  int held_ranges_ = 0;            // range locks taken by lock() and not given back
  int hand_backs_ = 0;
  platform::File file_;
  std::string journal_;
  Recovery recovery_;
  // While a journal of this run's is there: its guard, held from before
  // its creation to after its removal, and the journal itself.
  std::optional<JournalGuard> guard_;
  std::optional<JournalFile> journal_file_;
};

// How many of `accounts` (ascending) from `from` on are adjacent: one run.
std::size_t run_length(std::span<const std::int64_t> accounts, std::size_t from);

// The records of `accounts` (ascending) as a message names them: "record
// of account 5", "records of accounts 3, 7 to 9".
std::string records_text(std::span<const std::int64_t> accounts);
