// What the lock-file convention needs from the system, behind one seam, so
// that tests can run the protocol against a scripted disk and clock.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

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

class Disk {
 public:
  virtual ~Disk() = default;

  // Looks for an ordinary file that `path` names as DOS would: 0 with
  // its entry name and identity, ENOENT when there is none (directories,
  // FIFOs and the like do not count), or another error.
  virtual int look(const std::string& path, std::string* name, FileId* id) = 0;
  // Creates the empty file `path` only where no entry of that name exists:
  // 0, EEXIST, or another error.
  virtual int create_exclusive(const std::string& path) = 0;
  // Tells whether an existing entry `path` that is not an ordinary file (a
  // directory, say) is in the way: 0 when something is there, ENOENT if not.
  virtual int occupied(const std::string& path) = 0;
  // Removes the file `name` only if it is still the file `id`: 0 when
  // removed, ESTALE when it changed or went away meanwhile, or an error.
  virtual int remove_if_same(const std::string& name, const FileId& id) = 0;
  // Removes the file that `path` names as DOS would; never a directory.
  virtual int remove(const std::string& path) = 0;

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
