// The journal's own guard (the journal a run writes is a JournalFile).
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
#pragma once

#include <cstdint>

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
