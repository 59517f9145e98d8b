// The journal's own guard and the journal a run writes.
//
// The guard is an exclusive range lock of one byte of the player file, far
// past any record and past the lock protocol's take-over byte
// (kJournalByte). A journal's writer holds it from before the journal is
// created until after it is removed; whoever judges, rolls back or removes
// a journal found beside the player file holds it meanwhile. So a journal
// that a run finds while it holds the guard has no writer at work (with or
// without the lock file): it is a dead run's, cut short or whole. Where the
// file system has no range locks (ENOLCK) there is no guard, and only the
// lock file keeps runs apart.
//
// A writer removes only the journal it created: its handle is kept open
// from the creation to the removal, and the name is removed only while it
// is still on that file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/system.h"

inline constexpr std::int64_t kJournalByte = platform::kTakeOverByte + 1;

class JournalGuard {
 public:
  // The guard of the player file open as `player`, not yet taken.
  explicit JournalGuard(const platform::File& player) : player_(player) {}
  JournalGuard(const JournalGuard&) = delete;
  JournalGuard& operator=(const JournalGuard&) = delete;
  ~JournalGuard() { release(); }

  // Takes the guard, exclusive (through a player file open for writing:
  // to write, roll back or remove a journal) or shared (to judge one, or
  // read through it, where the file may only be read), waiting while
  // another run holds it (a journal's writer at work, or another run
  // judging one) until `deadline`'s end of a wait, or until an ending
  // signal comes: 0 when
  // held; ENOLCK where the file system has no range locks (nothing is
  // held: the lock file alone keeps runs apart); platform::kHeldTooLong
  // past the patience; EINTR for the signal; or another error.
  int take(platform::RangeLock kind, const platform::Deadline& deadline);
  // Whether this run holds the guard.
  bool held() const { return held_; }
  // Gives the guard back (closing the player file gives it back too).
  void release();

 private:
  const platform::File& player_;
  bool held_ = false;
};

// The journal this run writes beside the player file, created exclusively,
// its handle kept until it is removed.
class OwnJournal {
 public:
  OwnJournal(platform::System& system, std::string path)
      : system_(system), path_(std::move(path)) {}
  OwnJournal(const OwnJournal&) = delete;
  OwnJournal& operator=(const OwnJournal&) = delete;
  // Closes the handle; the journal, if made, stays (for the next run to
  // roll back).
  ~OwnJournal();

  // Creates the journal where no file of its name exists, with the player
  // file's `permissions`: 0, EEXIST, or an error.
  int create(const platform::Permissions& permissions);
  // Writes `bytes` from the start, and gets them and the journal's name to
  // the disk: 0 or an error.
  int write_and_sync(std::span<const char> bytes);
  // Removes the journal's name if it is still on the file this run
  // created (the directory's sync is the caller's): 0; ESTALE where the
  // name has gone or is on another file; or an error. The handle is
  // closed either way.
  int remove();
  // Whether the journal was created and is not removed.
  bool made() const { return handle_ != platform::kNoHandle; }
  const std::string& path() const { return path_; }
  platform::Handle handle() const { return handle_; }
  const platform::Identity& identity() const { return id_; }

 private:
  platform::System& system_;
  std::string path_;
  platform::Handle handle_ = platform::kNoHandle;
  platform::Identity id_;
};
