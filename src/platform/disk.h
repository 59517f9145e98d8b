// What the lock-file convention needs from the system, behind one seam, so
// that tests can run the protocol against a scripted disk and clock.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/dos_names.h"

// The Windows C library has no ESTALE; its sockets header gives this value.
#ifndef ESTALE
#define ESTALE 10070
#endif

namespace platform {

// Enough of a file's identity to tell whether a name still refers to the
// same, unchanged file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileId&) const = default;
};

// A lock file this run created, kept open for the whole hold: a descriptor
// (POSIX) or handle (Windows), the file's identity when it was made, and
// why it could not be locked as proof of life (0 when it is).
struct HeldLock {
  std::intptr_t handle = -1;
  FileId id;
  int proof_error = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // Looks for an ordinary file that `path` names as DOS would: 0 with
  // its entry name and identity, ENOENT when there is none (directories,
  // FIFOs and the like do not count), or another error. It asks the file
  // system itself, not a client's cache of it.
  virtual int look(const std::string& path, std::string* name, FileId* id) = 0;
  // The same look where an exclusive creation of `path` comes next, which
  // asks the file system itself for the exact name: a system may answer
  // from the directory's listing alone, for a name in any case. Where it
  // reads the directory, the names it read go to `listing`, if given (else
  // it is left as it is), for the spelling of a file beside `path`.
  virtual int look_before_creating(const std::string& path, std::string* name, FileId* id,
                                   Listing* /*listing*/ = nullptr) {
    return look(path, name, id);
  }
  // The name of the entry that a look found under `name`, as its directory
  // spells it. A look on POSIX gives that already; Windows matches names
  // ignoring case itself and gives the name asked for.
  virtual std::string entry_name(const std::string& name) { return name; }
  // Creates the empty file `path` only where no entry of that name exists
  // and keeps it open, locked as proof that its holder is alive, in `held`:
  // 0, EEXIST, or another error.
  virtual int create_exclusive(const std::string& path, HeldLock* held) = 0;
  // Tells whether an existing entry `path` that is not an ordinary file (a
  // directory, say) is in the way.
  virtual bool occupied(const std::string& path) = 0;
  // Removes the lock file `name` of the data file `data_path` only if it is
  // still the file `id` and no live holder locks it: 0 when removed, ESTALE
  // when it changed or went away meanwhile, EBUSY when a running process
  // holds it (or another taker is removing it at this moment), or an error.
  // Never waits.
  virtual int remove_if_same(const std::string& name, const FileId& id,
                             const std::string& data_path) = 0;
  // 0 while `path` still names the file in `held`, ESTALE when it names
  // another file or none, or an error.
  virtual int still_held(const std::string& path, const HeldLock& held) = 0;
  // Removes `path` if it still names the file in `held`, and closes `held`
  // in every case: 0 when removed, ESTALE when the name is on another file
  // or none (nothing removed), or an error.
  virtual int release(const std::string& path, HeldLock& held) = 0;

  // What the file system under `path` cannot do for the convention, as a
  // warning for the sysop (a client whose creation of a file is not
  // exclusive, say), or empty.
  virtual std::string creation_caveat(const std::string& /*path*/) { return {}; }

  virtual std::int64_t now_ms() = 0;
  virtual void pause_ms(int ms) = 0;
  // Waits `ms` milliseconds while the file `name` is there, but no longer
  // than until an entry of its directory is removed or renamed, so that a
  // waiter goes on as soon as a lock's holder deletes it.
  virtual void wait_while_there(const std::string& /*name*/, int ms) { pause_ms(ms); }
};

// The system's own disk and clock.
Disk& system_disk();

}  // namespace platform
