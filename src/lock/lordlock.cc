#include "lock/lordlock.h"

#include <cerrno>

#include "platform/failure.h"
#include "platform/file.h"

std::string lock_name(const std::string& data_path) {
  std::string name = data_path;
  if (!name.empty()) name.back() = 'X';
  return name;
}

std::int16_t get_access_hard(platform::Disk& disk, const std::string& data_path,
                             platform::HeldLock* held, LockError* error) {
  const std::string lock = lock_name(data_path);
  std::string found = lock;  // the name of the lock file last seen
  bool watching = false;     // a lock file is there, and has been since watched_since
  platform::FileId watched;
  std::string watched_name;
  std::int64_t watched_since = 0;
  std::int64_t refused_since = -1;  // since when creations are refused for a name looks do not find
  int code = 0;
  bool left_behind = false;
  for (bool first = true;; first = false) {
    std::string name;
    platform::FileId id;
    if ((first ? disk.look_before_creating(lock, &name, &id) : disk.look(lock, &name, &id)) == 0) {
      found = name;
      refused_since = -1;
      const std::int64_t now = disk.now_ms();
      if (!watching || watched != id || watched_name != name) {
        watching = true;
        watched = id;  // a new holder, or one that changed its file: a new wait
        watched_name = name;
        watched_since = now;
      }
      if (now - watched_since < kLockPatienceMs) {
        disk.wait_while_there(name, kLockPollMs);
        continue;
      }
      // Unchanged for long: take it over, unless a running process proves
      // that it holds it, or it changes under our hands.
      code = disk.remove_if_same(name, id, data_path);
      if (code == EBUSY) {
        if (now - watched_since >= kLockLiveLimitMs) break;
        disk.wait_while_there(name, kLockPollMs);
        continue;
      }
      watching = false;
      if (code == ESTALE) continue;
      left_behind = code != 0;
      if (left_behind) break;
    }
    code = disk.create_exclusive(lock, held);
    if (code == 0) return 0;
    // Someone was quicker, or a name that is no lock (a directory) is in
    // the way. Some network file systems refuse the creation of a name
    // that another client holds with EPERM or EACCES rather than EEXIST:
    // whatever the code, a lock file there is a busy lock, waited for.
    if (disk.look(lock, &name, &id) == 0) continue;
    if (code == EEXIST && disk.occupied(lock)) break;
    // A refusal that nothing there explains: EEXIST from a client's cached
    // entry of a lock file already gone, or EPERM or EBUSY, which sshfs and
    // SMB give the loser of a race for the name, from a holder that came
    // and went before the look. (Once is such a race: try again at once.)
    // Ask again shortly, for as long as a lock file is waited for.
    if (code != EEXIST && code != EPERM && code != EBUSY) break;
    if (refused_since < 0) {
      refused_since = disk.now_ms();
      continue;
    }
    if (disk.now_ms() - refused_since >= kLockPatienceMs) break;
    disk.pause_ms(kLockPollMs);
  }
  if (error != nullptr) *error = LockError{code, found, left_behind};
  return -1;
}

std::int16_t unlock_file(platform::Disk& disk, const std::string& data_path,
                         platform::HeldLock& held, int* error) {
  const int code = disk.release(lock_name(data_path), held);
  if (code == 0) return 0;
  if (error != nullptr) *error = code;
  return -1;
}

namespace {
bool lock_files_required = false;
}  // namespace

void require_lock_files(bool required) { lock_files_required = required; }

LockGuard::LockGuard(platform::Disk& disk, std::string data_path)
    : disk_(disk), data_path_(std::move(data_path)) {
  // Told once a run: both of a run's locks are most often in one place.
  static bool caveat_told = false;
  if (!caveat_told) {
    if (const std::string caveat = disk_.creation_caveat(data_path_); !caveat.empty()) {
      warn(caveat);
      caveat_told = true;
    }
  }
  LockError error;
  taken_ = get_access_hard(disk_, data_path_, &held_, &error) == 0;
  const int code = error.code;
  if (!taken_ && code == EBUSY) {
    throw Failure(error.name, "lock file held by a running process for " +
                                  std::to_string(kLockLiveLimitMs / 1000) + " s; nothing changed");
  }
  if (taken_ && held_.proof_error != 0) {
    warn("cannot lock lock file " + lock_name(data_path_) + ": " +
         platform::error_text(held_.proof_error) +
         "; another run may take it over if this one stalls");
  }
  // Where the directory itself is missing or cannot be named, the data
  // file's open says so.
  if (taken_ || code == ENOENT || code == ENOTDIR || code == ENAMETOOLONG) return;
  const std::string why =
      code == EEXIST ? "a directory or other non-file is in its place" : platform::error_text(code);
  if (lock_files_required) {
    throw Failure(error.name, (error.left_behind ? "cannot take over this lock file left behind: "
                                                 : "cannot create this lock file: ") +
                                  why);
  }
  warn((error.left_behind ? "cannot take over lock file " + error.name + " left behind: "
                          : "cannot create lock file " + error.name + ": ") +
       why + "; going on without it");
}

LockGuard::~LockGuard() {
  if (!taken_) return;
  int code = 0;
  if (unlock_file(disk_, data_path_, held_, &code) == 0) return;
  if (code == ESTALE) {
    if (loss_reported_) return;
    warn("lock file " + lock_name(data_path_) +
         " was taken over by another party during the run; left as it is");
  } else {
    warn("cannot remove lock file " + lock_name(data_path_) + ": " + platform::error_text(code));
  }
}

void LockGuard::confirm_held() const {
  if (!taken_) return;
  const int code = disk_.still_held(lock_name(data_path_), held_);
  if (code == 0) return;
  if (code == ESTALE) {
    loss_reported_ = true;
    throw Failure(lock_name(data_path_), "lock file taken over by another party; nothing changed");
  }
  throw system_failure(lock_name(data_path_) + ": cannot check lock file; nothing changed", code);
}
