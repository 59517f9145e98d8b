// Lock files: an empty file beside a data file, named like the data file's
// path with its last character replaced by "X", says that the data file is in
// use. Other programs that share the game directory follow the same rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lock/lock_policy.h"
#include "lock/lock_style.h"
#include "lock/lock_wait.h"
#include "platform/dos_names.h"
#include "platform/signals.h"
#include "platform/system.h"

// How long a lock file may stay unchanged before it is taken to be left
// behind and taken over, how often it is looked at meanwhile, and how long
// a lock file that a running process proves to hold is waited for at most.
inline constexpr int kLockPatienceMs = 3000;
inline constexpr int kLockPollMs = 10;
inline constexpr int kLockLiveLimitMs = 60000;

std::string lock_name(const std::string& data_path);

// The mark heroform writes into a lock file once it holds its proof of
// life: "heroform PID HOST" and a line feed. A lock file whose mark names
// this machine and a process that no longer runs, and that nobody locks, is
// a dead run's, taken over at once; any other keeps the patience (a run on
// another machine, or through another mount whose record locks this one
// may not see).
std::string lock_mark(platform::System& system);
// Whether `bytes` are the mark of a run of this machine that is gone.
bool marks_a_dead_run(platform::System& system, std::string_view bytes);

// A lock file this run created, kept open for the whole hold: its handle,
// the file's identity when it was made, and why it could not be locked as
// proof of life (0 when it is).
struct HeldLock {
  platform::Handle handle = platform::kNoHandle;
  platform::Identity id;
  int proof_error = 0;
};

// Whether a lock was taken, and if not why: how the wait ended, its error
// code (0 when taken, EBUSY when lock files were there past the limit,
// EINVAL for the data file, or the creation's or take-over's error), the
// name of the file found in the lock's place, and whether a lock file left
// behind was taken over on the way.
struct LockOutcome {
  lock_wait::End end = lock_wait::End::taken;
  int code = 0;
  std::string name;
  bool took_over = false;
};

// Takes the lock of `data_path`: waits while an ordinary lock file exists,
// for at most `limit_ms` from the first look, takes over one that stayed
// the same file for kLockPatienceMs unless a running process holds it, and
// creates the lock file exclusively, kept open and locked as proof of life
// in `held`. A lock file that is the data file is refused at once; a file
// that matches the lock's name only ignoring case and holds data is no
// lock. Where the first look reads the directory, its names go to
// `listing`, if given, for the data file's spelling.
LockOutcome take_lock(platform::System& system, const LockStyle& style,
                      const std::string& data_path, HeldLock* held,
                      platform::Listing* listing = nullptr,
                      std::int64_t limit_ms = kLockLiveLimitMs);

// 0 while the lock file of `data_path` is still the file in `held`, ESTALE
// when its name is on another file or none, or an error.
int still_held(platform::System& system, const LockStyle& style, const std::string& data_path,
               const HeldLock& held);

// Deletes the lock file of `data_path` if it is still the one in `held`,
// and closes `held` in every case: 0 when deleted, otherwise the error code
// that says why (ESTALE when the name is on another party's file, or none).
int release_lock(platform::System& system, const std::string& data_path, HeldLock& held);

// Holds the lock of one data file for one scope. A lock that could not be
// made is reported and the work goes on without it, as the convention
// says, unless `policy` requires lock files, or the data file is the one
// whose records the job changes and it has no record locks either; and
// except that these end the run (Failure): lock files there, held by a
// running process or kept changing, for kLockLiveLimitMs (or the policy's
// timeout) from the first look; a lock file that is the data file; a
// take-over that failed for another reason than a refused permission
// (descriptors or memory run out). A lock file left behind and taken over
// is told. The file system's caveat, if any, is told once for all
// the guards of one `policy`. Only the lock file that this guard made is
// deleted, on every way out of the scope, and a lock taken away meanwhile
// is reported. Ending signals are held back from before the lock file is
// made until it is gone; while the guard only waits for another party's
// lock, they still end the run.
class LockGuard {
 public:
  LockGuard(platform::System& system, std::string data_path, LockPolicy& policy);
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard();

  // Throws a Failure when this guard made the lock file and it is no
  // longer its own (another party took it over): what the guard protects
  // must then not be written.
  void confirm_held() const;

  // The data file's name as its directory spells it, from the reading of
  // the directory that the look for the lock made, to be opened by: empty
  // where the look read none or found no such entry.
  std::string data_spelling() const { return platform::spelling_in(listing_, data_path_); }
  // That reading of the directory itself (empty where none was made), and
  // whether this guard made the lock file.
  const platform::Listing& listing() const { return listing_; }
  bool taken() const { return taken_; }

 private:
  // Throws where the data file has no record locks either; `failed` says
  // why its lock file could not be had.
  void refuse_without_record_locks(const std::string& failed);

  platform::SignalHold signals_;
  platform::System& system_;
  std::string data_path_;
  LockStyle style_;
  HeldLock held_;
  platform::Listing listing_;
  bool taken_;
  mutable bool loss_reported_ = false;  // by confirm_held(): the release need not say it again
};
