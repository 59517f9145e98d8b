// Lock files: an empty file beside a data file, named like the data file's
// path with its last character replaced by "X", says that the data file is in
// use. Other programs that share the game directory follow the same rule.
#pragma once

#include <cstdint>
#include <string>

#include "platform/disk.h"
#include "platform/signals.h"

// How long a lock file may stay unchanged before it is taken to be left
// behind and taken over, and how often it is looked at meanwhile.
inline constexpr int kLockPatienceMs = 3000;
inline constexpr int kLockPollMs = 10;

std::string lock_name(const std::string& data_path);

// Takes the lock of `data_path`: waits while an ordinary lock file exists,
// takes over one that stayed the same file for kLockPatienceMs, and creates
// the lock file exclusively. 0 when this call created it, -1 when it could
// not be created (then `error`, if given, says why).
std::int16_t get_access_hard(platform::Disk& disk, const std::string& data_path,
                             int* error = nullptr);

// Deletes the lock file of `data_path`, whoever made it: 0 when deleted,
// -1 otherwise (then `error`, if given, says why).
std::int16_t unlock_file(platform::Disk& disk, const std::string& data_path, int* error = nullptr);

// Whether a lock file that cannot be created ends the job with a Failure
// (--strict) rather than being reported and done without.
void require_lock_files(bool required);

// Holds the lock of one data file for one scope. A lock that could not be
// taken is reported and the work goes on without it, as the convention
// says; only a lock that this guard took is released, on every way out of
// the scope. Ending signals are held back from before the lock file is
// made until it is gone; while the guard only waits for another party's
// lock, they still end the run.
class LockGuard {
 public:
  LockGuard(platform::Disk& disk, std::string data_path);
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard();

 private:
  platform::SignalHold signals_;
  platform::Disk& disk_;
  std::string data_path_;
  bool taken_;
};
