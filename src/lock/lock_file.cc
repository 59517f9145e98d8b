// The lock protocol. A data file's lock is an empty file beside it, named
// like the data file with its last character replaced by "X"; its
// presence says the data file is in use, to this program's runs and to
// every other that follows the same convention. A run's wait for the lock
// goes through these states (lock_wait.h names them as steps, and one
// function takes the wait from each to the next):
//
//   Free        no ordinary file bears the name: the lock file is created
//               exclusively and kept open, record-locked whole as proof
//               that its holder is alive, and marked as heroform's. One
//               that cannot be locked is removed and waited for again
//               (but where the file system has no record locks at all).
//   Waiting     a lock file is there: looked at again every 10 ms, or as
//               soon as an entry of its directory is removed. One that is
//               the data file itself is refused at once; a file whose name
//               equals the lock's only ignoring case and that holds data is
//               someone's file, never waited for, taken over or deleted.
//   Take-over   a lock file that bears heroform's mark and that nobody
//               locks is a dead run's, at once; another unchanged for 3 s
//               whose holder shows no proof of life (no record lock, no
//               flock) is left behind: it is
//               removed (take_over.cc, serialised with other takers) only
//               if it is still the file watched, the run says so, and the
//               lock is free again.
//   Bounded     at the run's deadline (60 s, or --timeout's, from its
//               first look), whatever holders came and went meanwhile,
//               the wait ends: exit 4, nothing changed. A take-over that fails for any reason but a
//               refused permission ends it too.
//   Held        the guard holds back the ending signals (a wait inside it
//               still takes them); before a record is written, it confirms
//               that the lock file is still its own.
//   Released    the lock file is deleted only if its name is still on the
//               file held; otherwise it is left, and the run says so.
//
// A lock file that cannot be created is done without (a warning), as the
// convention says, but for the import under --strict; and for the file
// whose records a job changes only while the file system has record locks,
// the other guard (range_lock.cc): with neither, the job is refused.
// Creations that network file systems refuse with EPERM, EACCES or EBUSY
// while a lock file is there are a busy lock, waited for; one that nothing
// there explains is asked again for up to 3 s.
#include "lock/lock_file.h"

#include <cerrno>
#include <utility>

#include "lock/removal.h"
#include "lock/take_over.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/looks.h"
#include "platform/path.h"
#include "platform/system_failure.h"

std::string lock_name(const std::string& data_path) {
  std::string name = data_path;
  if (!name.empty()) name.back() = 'X';
  return name;
}

std::string lock_mark(platform::System& system) {
  return "heroform " + std::to_string(system.process_id()) + " " + system.host_name() + "\n";
}

bool marks_a_dead_run(platform::System& system, std::string_view bytes) {
  constexpr std::string_view kWord = "heroform ";
  if (!bytes.starts_with(kWord) || !bytes.ends_with('\n')) return false;
  bytes.remove_prefix(kWord.size());
  bytes.remove_suffix(1);
  const std::size_t space = bytes.find(' ');
  if (space == std::string_view::npos || space == 0 || space > 18) return false;
  std::int64_t pid = 0;
  for (const char c : bytes.substr(0, space)) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  return bytes.substr(space + 1) == system.host_name() && !system.process_running(pid);
}

namespace {

// Whether the lock file found is the data file itself (a hard or symbolic
// link to it): no holder could ever let go of such a lock.
bool is_data_file(platform::System& system, const std::string& data_path,
                  const platform::Identity& id) {
  const platform::Look data = platform::look_as_dos(system, data_path);
  return data.code == 0 && data.id.same_file(id);
}

// Whether an entry that refused the lock file's creation, and that no look
// took for a lock file, is in the way: anything but an ordinary file (which
// is a lock file created since the look; only a symbolic link is followed,
// and a dangling one is in the way), and where the system matches names
// ignoring case, any entry at all.
bool in_the_way(platform::System& system, const LockStyle& style, const std::string& lock) {
  const platform::EntryKind kind = platform::entry_kind(system, lock);
  return kind == platform::EntryKind::directory || kind == platform::EntryKind::other ||
         (style.names_fold && kind == platform::EntryKind::ordinary);
}

// Creates the lock file, kept open for reading and writing (an exclusive
// record lock, the holder's proof of life, needs it on NFS) and locked
// until the release, and marks it as heroform's. A taker that looks at the
// new file at this moment may hold its lock for an instant: a few tries a
// millisecond apart pass it, with the ending signals held, as the lock
// file is there already. A file that stays unlocked is no hold: it is
// removed again and `unproven` set to the lock's error, unless the file
// system has no record locks at all (ENOLCK), where the lock file alone
// is the lock, unmarked.
int create_lock_file(platform::System& system, const std::string& lock, HeldLock* held,
                     int* unproven) {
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
      system.pause(1, platform::Pause::for_others);
      held->proof_error = proof();
    }
  }
  if (held->proof_error == 0) {
    // Without its mark the lock file is an empty one, which keeps the
    // patience: a failed write costs a dead run's successor 3 s, no more.
    (void)system.write_all(held->handle, lock_mark(system));
    return 0;
  }
  if (held->proof_error == ENOLCK) return 0;
  *unproven = held->proof_error;
  platform::Handle handle = std::exchange(held->handle, platform::kNoHandle);
  const int code = remove_if_same(system, lock, held->id, false, &handle);
  if (handle != platform::kNoHandle) system.close(handle);
  return code;
}

// Whether the lock file `name` bears the mark of a run of this machine
// that is gone (`marked`), and whether another process holds a record lock
// of it (`yes`): a marked one that nobody locks is a dead run's.
lock_wait::Seen ask_mark(platform::System& system, const std::string& name) {
  lock_wait::Seen seen;
  platform::Handle handle;
  if (system.open(name, platform::OpenMode::read, &handle) != 0) return seen;
  char bytes[128];
  std::size_t got = 0;
  if (system.read_some(handle, bytes, &got) == 0) {
    seen.marked = marks_a_dead_run(system, {bytes, got});
    seen.yes = seen.marked && system.record_locked_by_another(handle);
  }
  system.close(handle);
  return seen;
}

}  // namespace

LockOutcome take_lock(platform::System& system, const LockStyle& style,
                      const std::string& data_path, HeldLock* held, platform::Listing* listing,
                      std::int64_t limit_ms) {
  using lock_wait::Step;
  const lock_wait::Bounds bounds{kLockPatienceMs, limit_ms};
  const auto seen_in = [](const platform::Look& look) {
    lock_wait::Seen seen;
    seen.code = look.code;
    seen.name = look.name;
    seen.id = look.id;
    return seen;
  };
  lock_wait::State state = lock_wait::start(lock_name(data_path));
  while (state.next != Step::done) {
    lock_wait::Seen seen;
    switch (state.next) {
      case Step::first_look:
        seen = seen_in(platform::look_before_creating(system, state.lock, listing));
        break;
      case Step::look:
      case Step::look_after_refusal:
        seen = seen_in(platform::look_as_dos(system, state.lock));
        break;
      case Step::ask_if_data_file:
        seen.yes = is_data_file(system, data_path, state.subject_id);
        break;
      case Step::ask_spelling:
        seen.spelling = platform::entry_spelling(system, state.subject);
        break;
      case Step::wait:
        system.wait_while_there(state.subject, kLockPollMs);
        break;
      case Step::ask_mark:
        // Where deleted names linger (Windows) the system deletes a dead
        // run's lock file itself; a name kept by the handles of those who
        // look at it is no dead run's.
        if (!style.deleted_names_linger) seen = ask_mark(system, state.subject);
        break;
      case Step::take_over:
        seen.code = take_over(system, style, state.subject, state.subject_id, data_path);
        break;
      case Step::create: {
        int unproven = 0;
        seen.code = create_lock_file(system, state.lock, held, &unproven);
        if (seen.code == 0 && unproven != 0) {
          seen.yes = true;
          seen.code = unproven;
        }
        break;
      }
      case Step::ask_if_in_the_way:
        seen.yes = in_the_way(system, style, state.lock);
        break;
      case Step::pause:
        system.pause(kLockPollMs, platform::Pause::for_others);
        break;
      case Step::done:
        break;
    }
    state = lock_wait::advance(std::move(state), seen, system.now_ms(), bounds);
  }
  return {state.end, state.code, state.name, state.took_over};
}

int still_held(platform::System& system, const LockStyle& style, const std::string& data_path,
               const HeldLock& held) {
  // The held handle keeps its file, and so its identity, from being reused:
  // a name on a file of the same identity is the name on the file held. A
  // file being deleted shows no identity.
  platform::Identity now;
  const int code = system.look(lock_name(data_path), platform::Lookup::kept, &now);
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
  const int code = remove_if_same(system, lock_name(data_path), held.id, false, &handle);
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
  const std::int64_t now = system_.now_ms();
  const std::int64_t limit_ms = policy.deadline.end(now) - now;
  const LockOutcome outcome = take_lock(system_, style_, data_path_, &held_, &listing_, limit_ms);
  const int code = outcome.code;
  taken_ = outcome.end == lock_wait::End::taken;
  if (outcome.took_over) {
    warn("lock file " + outcome.name + " was left behind by a run that is gone; taken over");
  }
  const std::string limit = std::to_string(policy.deadline.run_ms() / 1000) + " s; nothing changed";
  switch (outcome.end) {
    case lock_wait::End::taken:
      if (held_.proof_error != 0) {
        warn("cannot lock lock file " + lock_name(data_path_) + ": " +
             platform::error_text(held_.proof_error) +
             "; another run may take it over if this one stalls");
      }
      return;
    case lock_wait::End::unproven:
      throw Failure(lock_name(data_path_),
                    "cannot lock the lock file as proof of life: " + platform::error_text(code) +
                        "; gave up after " + limit,
                    code == EBUSY ? kExitHeld : kExitNotDone);
    case lock_wait::End::data_file:
      throw Failure(outcome.name, "the lock file is the data file itself; nothing changed");
    case lock_wait::End::keeps_changing:
      throw Failure("lock file " + outcome.name + " keeps changing",
                    "in use by a running program for " + limit, kExitHeld);
    case lock_wait::End::live_holder:
      throw Failure(outcome.name, "lock file held by a running process for " + limit, kExitHeld);
    case lock_wait::End::in_use:
      throw Failure(outcome.name,
                    policy.deadline.run_ms() == 0
                        ? "lock file in use; not waited for (--timeout 0); nothing changed"
                        : "lock file in use; gave up after " + limit,
                    kExitHeld);
    case lock_wait::End::left_behind:
    case lock_wait::End::refused:
    case lock_wait::End::not_a_lock:
    case lock_wait::End::none:
      break;
  }
  const bool left_behind = outcome.end == lock_wait::End::left_behind;
  // A take-over that fails for a want of the system's (descriptors, memory)
  // or for a reason the convention does not foresee leaves a lock file that
  // may still be a live holder's: the job is not done without it.
  if (left_behind && code != EACCES && code != EPERM && code != EROFS) {
    throw system_failure(
        outcome.name + ": cannot check whether this lock file is left behind; nothing changed",
        code);
  }
  // Where the directory itself is missing or cannot be named, the data
  // file's open says so.
  if (code == ENOENT || code == ENOTDIR || code == ENAMETOOLONG) return;
  const bool not_a_lock = outcome.end == lock_wait::End::not_a_lock;
  const std::string why =
      not_a_lock       ? outcome.name + ", which holds data and is no lock file, has its name"
      : code == EEXIST ? "a directory or other non-file is in its place"
                       : platform::error_text(code);
  const std::string lock = not_a_lock ? lock_name(data_path_) : outcome.name;
  if (policy.files_required) {
    throw Failure(lock, (left_behind ? "cannot take over this lock file left behind: "
                                     : "cannot create this lock file: ") +
                            why);
  }
  const std::string failed = (left_behind ? "cannot take over lock file " + lock + " left behind: "
                                          : "cannot create lock file " + lock + ": ") +
                             why;
  if (data_path_ == policy.changed_file) refuse_without_record_locks(failed);
  warn(failed + "; going on without it");
}

// The data file, without its lock file, may still be guarded by record
// locks, which its stores take; where the file system has none (ENOLCK),
// the job that changes it is refused. Asked with a shared lock of the
// take-over byte, given back at once.
void LockGuard::refuse_without_record_locks(const std::string& failed) {
  const std::string spelt = data_spelling();
  const std::string data = spelt.empty() ? data_path_ : spelt;
  platform::Handle handle;
  if (system_.open(data, platform::OpenMode::read, &handle) != 0) return;  // the store's own error
  const int code =
      system_.try_range_lock(handle, platform::kTakeOverByte, 1, platform::RangeLock::shared);
  system_.close(handle);
  if (code != ENOLCK) return;
  throw Failure(data, "neither lock can be had: " + failed + "; no record lock either: " +
                          platform::error_text(code) + "; nothing changed");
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
