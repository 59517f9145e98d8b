#include "lock/lock_file.h"

#include <cerrno>
#include <utility>

#include "lock/take_over.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/system_failure.h"

std::string lock_name(const std::string& data_path) {
  std::string name = data_path;
  if (!name.empty()) name.back() = 'X';
  return name;
}

namespace {

// Whether the lock file found is the data file itself (a hard or symbolic
// link to it): no holder could ever let go of such a lock.
bool is_data_file(platform::System& system, const std::string& data_path,
                  const platform::FileId& id) {
  const platform::Look data = platform::look_as_dos(system, data_path);
  return data.code == 0 && data.id.same_file(id);
}

// Whether an entry that refused the lock file's creation, and that no look
// took for a lock file, is in the way: anything but an ordinary file (which
// is a lock file created since the look; only a symbolic link is followed,
// and a dangling one is in the way), and where the system matches names
// ignoring case, any entry at all.
bool in_the_way(platform::System& system, const LockStyle& style, const std::string& lock) {
  const platform::EntryKind kind = system.entry_kind(lock);
  return kind == platform::EntryKind::other ||
         (style.names_fold && kind == platform::EntryKind::ordinary);
}

// Creates the lock file, kept open for reading and writing (an exclusive
// record lock, the holder's proof of life, needs it on NFS) and locked
// until the release. A taker that looks at the new file at this moment may
// hold its lock for an instant: a few tries a millisecond apart pass it,
// with the ending signals held, as the lock file is there already.
int create_lock_file(platform::System& system, const std::string& lock, HeldLock* held) {
  if (const int code = system.create_exclusive(lock, &held->handle, &held->id); code != 0) {
    return code;
  }
  const auto proof = [&] {
    return system.try_range_lock(held->handle, 0, platform::kToAnyEnd,
                                 platform::RangeLock::exclusive);
  };
  held->proof_error = proof();
  if (held->proof_error == EBUSY) {
    const platform::SignalHold hold;
    for (int tries = 0; held->proof_error == EBUSY && tries < 10; ++tries) {
      system.pause_ms(1);
      held->proof_error = proof();
    }
  }
  return 0;
}

}  // namespace

LockOutcome take_lock(platform::System& system, const LockStyle& style,
                      const std::string& data_path, HeldLock* held, platform::Listing* listing) {
  const std::string lock = lock_name(data_path);
  LockOutcome why;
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
    if (foreign_seen && foreign.same_file(id)) return true;
    if (id.size == 0) return false;
    const std::string spelt = platform::entry_spelling(system, name);
    if (spelt == lock) return false;
    foreign_seen = true;
    foreign = id;
    foreign_name = spelt;
    return true;
  };
  for (bool first = true;; first = false) {
    const platform::Look found = first ? platform::look_before_creating(system, lock, listing)
                                       : platform::look_as_dos(system, lock);
    const std::string& name = found.name;
    const platform::FileId& id = found.id;
    const bool there = found.code == 0;
    const bool new_file = there && (!watching || !watched.same_file(id) || watched_name != name) &&
                          !(foreign_seen && foreign.same_file(id));
    if (new_file && is_data_file(system, data_path, id)) {
      why.code = EINVAL;
      why.name = name;
      why.is_data_file = true;
      break;
    }
    if (there && !not_a_lock(name, id)) {
      why.name = name;
      refused_since = -1;
      const std::int64_t now = system.now_ms();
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
        system.wait_while_there(name, kLockPollMs);
        continue;
      }
      // Unchanged for long: take it over, unless a running process proves
      // that it holds it, or it changes under our hands.
      const int code = take_over(system, style, name, id, data_path);
      if (code == EBUSY) {
        proven_live = true;
        system.wait_while_there(name, kLockPollMs);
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
    const int code = create_lock_file(system, lock, held);
    if (code == 0) return {};
    why.code = code;
    // Someone was quicker, or a name that is no lock (a directory) is in
    // the way. Some network file systems refuse the creation of a name
    // that another client holds with EPERM or EACCES rather than EEXIST:
    // whatever the code, a lock file there is a busy lock, waited for.
    if (const platform::Look now = platform::look_as_dos(system, lock);
        now.code == 0 && !not_a_lock(now.name, now.id)) {
      continue;
    }
    if (code == EEXIST && in_the_way(system, style, lock)) break;
    // A refusal that nothing there explains: EEXIST from a client's cached
    // entry of a lock file already gone, or EPERM or EBUSY, which sshfs and
    // SMB give the loser of a race for the name, from a holder that came
    // and went before the look, or EEXIST where a file that is no lock
    // holds the name in another case on a system that ignores case. (Once
    // is such a race: try again at once.) Ask again shortly, for as long
    // as a lock file is waited for.
    if (code != EEXIST && code != EPERM && code != EBUSY) break;
    if (refused_since < 0) {
      refused_since = system.now_ms();
      continue;
    }
    if (system.now_ms() - refused_since >= kLockPatienceMs) break;
    system.pause_ms(kLockPollMs);
  }
  if (foreign_seen && why.code == EEXIST) {
    why.not_a_lock = true;
    why.name = foreign_name;
  }
  return why;
}

int still_held(platform::System& system, const LockStyle& style, const std::string& data_path,
               const HeldLock& held) {
  // The held handle keeps its file, and so its identity, from being reused:
  // a name on a file of the same identity is the name on the file held. A
  // file being deleted shows no identity.
  platform::FileId now;
  const int code = system.identify_entry(lock_name(data_path), &now);
  // A name that cannot be opened any more, where deleted names linger, is
  // one being deleted.
  if (code == ENOENT || (code == EACCES && style.deleted_names_linger)) return ESTALE;
  if (code != 0) return code;
  return now.same_file(held.id) ? 0 : ESTALE;
}

// Deletes the name first and closes afterwards, so that the proof of life
// lasts as long as the lock file does (where the file system lets an open
// file be deleted).
int release_lock(platform::System& system, const std::string& data_path, HeldLock& held) {
  platform::Handle handle = std::exchange(held.handle, platform::kNoHandle);
  const int code = system.remove_if_same(lock_name(data_path), held.id, false, &handle);
  if (handle != platform::kNoHandle) system.close(handle);
  return code;
}

// The file system's part of the style is asked for until its caveat has
// been told, once a run.
LockGuard::LockGuard(platform::System& system, std::string data_path, LockPolicy& policy)
    : system_(system),
      data_path_(std::move(data_path)),
      style_(policy.caveat_told ? system_lock_style(system)
                                : lock_style(system, platform::directory_of(data_path_))) {
  if (const std::string caveat = creation_caveat(style_); !caveat.empty()) {
    warn(caveat);
    policy.caveat_told = true;
  }
  const LockOutcome error = take_lock(system_, style_, data_path_, &held_, &listing_);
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
  const int code = release_lock(system_, data_path_, held_);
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
  const int code = still_held(system_, style_, data_path_, held_);
  if (code == 0) return;
  if (code == ESTALE) {
    loss_reported_ = true;
    throw Failure(lock_name(data_path_), "lock file taken over by another party; nothing changed");
  }
  throw system_failure(lock_name(data_path_) + ": cannot check lock file; nothing changed", code);
}
