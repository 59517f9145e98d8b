#include "lock/lordlock.h"

#include <cerrno>

#include "platform/file.h"
#include "platform/system_failure.h"

std::string lock_name(const std::string& data_path) {
  std::string name = data_path;
  if (!name.empty()) name.back() = 'X';
  return name;
}

namespace {

bool same_file(const platform::FileId& a, const platform::FileId& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Whether the lock file found is the data file itself (a hard or symbolic
// link to it): no holder could ever let go of such a lock.
bool is_data_file(platform::Disk& disk, const std::string& data_path, const platform::FileId& id) {
  std::string name;
  platform::FileId data;
  return disk.look(data_path, &name, &data) == 0 && same_file(data, id);
}

}  // namespace

LockError get_access_hard(platform::Disk& disk, const std::string& data_path,
                          platform::HeldLock* held, platform::Listing* listing) {
  const std::string lock = lock_name(data_path);
  LockError why;
  why.name = lock;
  bool watching = false;  // a lock file is there, the one last seen
  platform::FileId watched;
  std::string watched_name;
  // Since when lock files have been there without a break, one or one
  // after another (-1: none is), and since when the one there has stayed
  // as it is.
  std::int64_t there_since = -1;
  std::int64_t unchanged_since = 0;
  bool proven_live = false;   // its holder proved to be alive
  bool foreign_seen = false;  // a file that only folds onto the lock's name
  platform::FileId foreign;
  std::string foreign_name;
  std::int64_t refused_since = -1;  // since when creations are refused for a name looks do not find
  // A file whose name equals the lock's only ignoring case and that holds
  // data is someone's file, not a lock: it is never waited for, taken
  // over or deleted. (A lock file under the exact name may hold a pid, as
  // dotlockfile writes.)
  const auto not_a_lock = [&](const std::string& name, const platform::FileId& id) {
    if (foreign_seen && same_file(foreign, id)) return true;
    if (id.size == 0) return false;
    const std::string spelt = disk.entry_name(name);
    if (spelt == lock) return false;
    foreign_seen = true;
    foreign = id;
    foreign_name = spelt;
    return true;
  };
  for (bool first = true;; first = false) {
    std::string name;
    platform::FileId id;
    const bool there = (first ? disk.look_before_creating(lock, &name, &id, listing)
                              : disk.look(lock, &name, &id)) == 0;
    const bool new_file = there && (!watching || !same_file(watched, id) || watched_name != name) &&
                          !(foreign_seen && same_file(foreign, id));
    if (new_file && is_data_file(disk, data_path, id)) {
      why.code = EINVAL;
      why.name = name;
      why.is_data_file = true;
      break;
    }
    if (there && !not_a_lock(name, id)) {
      why.name = name;
      refused_since = -1;
      const std::int64_t now = disk.now_ms();
      if (there_since < 0) there_since = now;
      if (new_file) {
        watching = true;  // a new holder: a new wait
        watched_name = name;
        unchanged_since = now;
        proven_live = false;
      } else if (!(watched == id)) {
        unchanged_since = now;  // its holder changed it: patience anew, but the bound stays
      }
      watched = id;
      // Neither a live holder nor one that keeps its lock file changing (or
      // making it anew) is waited for past the bound.
      if (now - there_since >= kLockLiveLimitMs) {
        why.code = EBUSY;
        why.keeps_changing = !proven_live;
        break;
      }
      if (now - unchanged_since < kLockPatienceMs) {
        disk.wait_while_there(name, kLockPollMs);
        continue;
      }
      // Unchanged for long: take it over, unless a running process proves
      // that it holds it, or it changes under our hands.
      const int code = disk.remove_if_same(name, id, data_path);
      if (code == EBUSY) {
        proven_live = true;
        disk.wait_while_there(name, kLockPollMs);
        continue;
      }
      if (code == ESTALE) continue;
      if (code != 0) {
        why.code = code;
        why.left_behind = true;
        break;
      }
      watching = false;
    }
    there_since = -1;  // none there now, or taken over: the next is waited for anew
    const int code = disk.create_exclusive(lock, held);
    if (code == 0) return {};
    why.code = code;
    // Someone was quicker, or a name that is no lock (a directory) is in
    // the way. Some network file systems refuse the creation of a name
    // that another client holds with EPERM or EACCES rather than EEXIST:
    // whatever the code, a lock file there is a busy lock, waited for.
    if (disk.look(lock, &name, &id) == 0 && !not_a_lock(name, id)) continue;
    if (code == EEXIST && disk.occupied(lock)) break;
    // A refusal that nothing there explains: EEXIST from a client's cached
    // entry of a lock file already gone, or EPERM or EBUSY, which sshfs and
    // SMB give the loser of a race for the name, from a holder that came
    // and went before the look, or EEXIST where a file that is no lock
    // holds the name in another case on a system that ignores case. (Once
    // is such a race: try again at once.) Ask again shortly, for as long
    // as a lock file is waited for.
    if (code != EEXIST && code != EPERM && code != EBUSY) break;
    if (refused_since < 0) {
      refused_since = disk.now_ms();
      continue;
    }
    if (disk.now_ms() - refused_since >= kLockPatienceMs) break;
    disk.pause_ms(kLockPollMs);
  }
  if (foreign_seen && why.code == EEXIST) {
    why.not_a_lock = true;
    why.name = foreign_name;
  }
  return why;
}

int unlock_file(platform::Disk& disk, const std::string& data_path, platform::HeldLock& held) {
  return disk.release(lock_name(data_path), held);
}

LockGuard::LockGuard(platform::Disk& disk, std::string data_path, LockPolicy& policy)
    : disk_(disk), data_path_(std::move(data_path)) {
  if (!policy.caveat_told) {
    if (const std::string caveat = disk_.creation_caveat(data_path_); !caveat.empty()) {
      warn(caveat);
      policy.caveat_told = true;
    }
  }
  const LockError error = get_access_hard(disk_, data_path_, &held_, &listing_);
  const int code = error.code;
  taken_ = code == 0;
  if (!taken_ && error.is_data_file) {
    throw Failure(error.name, "the lock file is the data file itself; nothing changed");
  }
  const std::string limit = std::to_string(kLockLiveLimitMs / 1000) + " s; nothing changed";
  if (!taken_ && code == EBUSY && error.keeps_changing) {
    throw Failure("lock file " + error.name + " keeps changing",
                  "in use by a running program for " + limit);
  }
  if (!taken_ && code == EBUSY) {
    throw Failure(error.name, "lock file held by a running process for " + limit);
  }
  // A take-over that fails for a want of the system's (descriptors, memory)
  // or for a reason the convention does not foresee leaves a lock file that
  // may still be a live holder's: the job is not done without it.
  if (!taken_ && error.left_behind && code != EACCES && code != EPERM && code != EROFS) {
    throw system_failure(
        error.name + ": cannot check whether this lock file is left behind; nothing changed", code);
  }
  if (taken_ && held_.proof_error != 0) {
    warn("cannot lock lock file " + lock_name(data_path_) + ": " +
         platform::error_text(held_.proof_error) +
         "; another run may take it over if this one stalls");
  }
  // Where the directory itself is missing or cannot be named, the data
  // file's open says so.
  if (taken_ || code == ENOENT || code == ENOTDIR || code == ENAMETOOLONG) return;
  const std::string why = error.not_a_lock
                              ? error.name + ", which holds data and is no lock file, has its name"
                          : code == EEXIST ? "a directory or other non-file is in its place"
                                           : platform::error_text(code);
  const std::string lock = error.not_a_lock ? lock_name(data_path_) : error.name;
  if (policy.files_required) {
    throw Failure(lock, (error.left_behind ? "cannot take over this lock file left behind: "
                                           : "cannot create this lock file: ") +
                            why);
  }
  warn((error.left_behind ? "cannot take over lock file " + lock + " left behind: "
                          : "cannot create lock file " + lock + ": ") +
       why + "; going on without it");
}

LockGuard::~LockGuard() {
  if (!taken_) return;
  const int code = unlock_file(disk_, data_path_, held_);
  if (code == 0) return;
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
