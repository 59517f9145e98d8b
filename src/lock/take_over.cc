#include "lock/take_over.h"

#include <cerrno>

#include "lock/removal.h"
#include "platform/looks.h"
#include "platform/path.h"

// Takers of a stale lock file never wait for one another, and never delete
// a valid lock. All of them first flock the lock file's directory and take
// the take-over byte of the data file, so that takers that cannot open the
// lock file for writing (another user's) are serialised with the rest. A
// taker that can open the lock file also takes a record lock of the whole
// file: a running holder keeps one for its whole hold, so a lock that is
// refused is a live one (or another taker's, for a moment), and the caller
// goes on waiting. An flock on it counts as a live holder too. A lock file
// that the taker may only read is asked for such locks. Holding the locks,
// the taker checks that the name still refers to the very file it watched,
// not deleted, and only then removes it: a second taker of the same stale
// file finds it gone or the name on another file, and waits anew.

namespace {

using platform::Handle;
using platform::kNoHandle;
using platform::OpenMode;
using platform::System;

// Whether a call failed for a want of the system's rather than for what the
// file is: a take-over that meets it cannot tell a live lock from a stale
// one.
bool out_of_resources(int code) { return code == EMFILE || code == ENFILE || code == ENOMEM; }

// The handles a take-over holds, closed on every way out, the lock file's
// first, which gives their locks back.
class Handles {
 public:
  explicit Handles(System& system) : system_(system) {}
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    for (const Handle held : {lock, data, folder}) {
      if (held != kNoHandle) system_.close(held);
    }
  }
  Handle folder = kNoHandle;
  Handle data = kNoHandle;
  Handle lock = kNoHandle;

 private:
  System& system_;
};

// A guard of the take-over: its handle, or kNoHandle where none can be had
// here; `code` EBUSY when another taker has it, or the error that ends the
// take-over (the system ran out of descriptors or memory).
struct Guard {
  Handle handle = kNoHandle;
  int code = 0;
};

// Gives `handle` back unless its lock was had: a guard of `code`.
Guard kept_if_locked(System& system, Handle handle, int code) {
  if (code == 0) return {handle, 0};
  system.close(handle);
  return {kNoHandle, code == EBUSY ? EBUSY : 0};  // no lock to be had here: the others serve
}

// The lock file's directory, flocked: one lock file serves the text files
// of ten nodes (heroform.X for heroform.0 to heroform.9), whose take-over
// bytes lie in ten files, so takers of one lock file also serialise on its
// directory. (NFS, which makes an flock a record lock, has none for a
// directory.)
Guard flock_directory(System& system, const std::string& lock) {
  Handle folder;
  if (const int code = system.open(platform::directory_of(lock), OpenMode::directory, &folder);
      code != 0) {
    return {kNoHandle, out_of_resources(code) ? code : 0};
  }
  return kept_if_locked(system, folder, system.try_flock(folder));
}

// The data file opened and its take-over byte locked, or where this user
// may only read it and flocks exist, flocked (which serialises on a local
// file system).
Guard lock_take_over_byte(System& system, const LockStyle& style, const std::string& data_path) {
  Handle data;
  int opened = system.open(data_path, OpenMode::read_write, &data);
  if (opened == 0) {
    return kept_if_locked(
        system, data,
        system.try_range_lock(data, platform::kTakeOverByte, 1, platform::RangeLock::exclusive));
  }
  if (opened == EACCES && style.flocks &&
      (opened = system.open(data_path, OpenMode::read, &data)) == 0) {
    return kept_if_locked(system, data, system.try_flock(data));
  }
  return {kNoHandle, out_of_resources(opened) ? opened : 0};
}

// Whether another process holds an flock of the open file, as `flock FILE
// command` does: such a holder is a live one as well. The probe's own flock
// is given back at once, so that it never meets this process's record lock
// where NFS makes flocks record locks.
bool flocked_by_another(System& system, Handle handle) {
  const int code = system.try_flock(handle);
  if (code == 0) system.release_flock(handle);
  return code == EBUSY;
}

// Whether the name `path` is on a file being deleted, which a holder keeps
// open: the system then shows it with no identity.
bool being_deleted(System& system, const std::string& path) {
  platform::Identity named;
  return platform::identify(system, path, &named) == 0 && named.deleted;
}

// What a lock file that cannot be opened for writing says of its holder
// (the open's `code`). A file this user may not open for writing (another
// user's), or one that an SMB server will not open while another client
// has it open (EBUSY, which says nothing of a live holder): the guards
// serialise the take-over alone, without them nothing would. Where the file
// may be read, its holder's locks still show.
int refused_open(System& system, const LockStyle& style, const std::string& name,
                 const platform::Identity& id, int code, bool guarded) {
  if (code == ENOENT) return ESTALE;
  if (code == EACCES && style.deleted_names_linger && being_deleted(system, name)) return EBUSY;
  if ((code != EACCES && code != EPERM && code != EBUSY) || !guarded || !style.flocks) {
    return code;
  }
  Handle readable;
  if (const int opened = system.open(name, OpenMode::read, &readable); opened != 0) {
    if (out_of_resources(opened)) return opened;
  } else {
    const bool held =
        flocked_by_another(system, readable) || system.record_locked_by_another(readable);
    system.close(readable);
    if (held) return EBUSY;
  }
  Handle none = kNoHandle;
  return remove_if_same(system, name, id, true, &none);
}

}  // namespace

int take_over(System& system, const LockStyle& style, const std::string& name,
              const platform::Identity& id, const std::string& data_path) {
  Handles held(system);
  if (style.flocks) {
    const Guard folder = flock_directory(system, name);
    if (folder.code != 0) return folder.code;
    held.folder = folder.handle;
  }
  const Guard data = lock_take_over_byte(system, style, data_path);
  if (data.code != 0) return data.code;
  held.data = data.handle;
  const bool guarded = held.folder != kNoHandle || held.data != kNoHandle;
  if (const int code = system.open(name, OpenMode::read_write_delete, &held.lock); code != 0) {
    held.lock = kNoHandle;
    return refused_open(system, style, name, id, code, guarded);
  }
  // The flock first: where NFS makes it a record lock of this descriptor,
  // giving it back would give back the record lock too.
  if (style.flocks && flocked_by_another(system, held.lock)) return EBUSY;
  int code =
      system.try_range_lock(held.lock, 0, platform::kToAnyEnd, platform::RangeLock::exclusive);
  if (code == ENOLCK && guarded) code = 0;  // no record locks here: the guards serialise
  if (code != 0) return code;
  platform::Identity found;
  if ((code = system.look_at(held.lock, &found)) != 0) return code;
  // Deleted by a taker before: gone, unless the system keeps the name of a
  // deleted file that another process holds open, a live holder.
  if (found.deleted) return style.deleted_names_linger && found.unchanged(id) ? EBUSY : ESTALE;
  if ((code = remove_if_same(system, name, id, true, &held.lock)) != 0) return code;
  // The name of a file that another process holds open stays after its
  // deletion where deleted names linger: that process is a live holder.
  platform::Identity after;
  if (style.deleted_names_linger && platform::identify(system, name, &after) == 0 &&
      (after.same_file(found) || after.deleted)) {
    return EBUSY;
  }
  return 0;
}
