#include "lock/removal.h"

#include <cerrno>
#include <utility>

namespace {

using platform::Handle;
using platform::kNoHandle;

// Deletes the file held open as `*open`, or else one opened for that which
// is still the file `id`: the deletion goes through the handle, so that it
// is the file held, never whatever bears its name by then.
int remove_through_handle(platform::System& system, const std::string& path,
                          const platform::Identity& id, Handle* open) {
  Handle handle = std::exchange(*open, kNoHandle);
  if (handle == kNoHandle) {
    if (const int code = system.open(path, platform::OpenMode::read_write_delete, &handle);
        code != 0) {
      return code == ENOENT ? ESTALE : code;
    }
    platform::Identity opened;
    if (const int code = system.look_at(handle, &opened); code != 0 || !opened.same_file(id)) {
      system.close(handle);
      return code != 0 ? code : ESTALE;
    }
  }
  const int code = system.remove_file(path, handle);
  system.close(handle);
  return code;
}

// Deletes `path`: 0, or the error. An SMB server refuses to delete a file
// that is open anywhere, with EBUSY: the deleter's own handle `*open`, if
// it has one, is closed first, and a file that another client has open at
// that moment (a look opens a lock file for an instant) is tried again
// every millisecond for up to a second, with the ending signals still held
// where they are.
int remove_when_free(platform::System& system, const std::string& path, Handle* open) {
  for (int tries = 0;; ++tries) {
    const int code = system.remove_file(path);
    if (code != EBUSY || tries == 1000) return code == ENOENT ? ESTALE : code;
    if (*open != kNoHandle) {
      system.close(std::exchange(*open, kNoHandle));
      continue;
    }
    system.pause(1, platform::Pause::whole);
  }
}

}  // namespace

// The identity includes device and inode, and a file open anywhere keeps
// its inode number from being reused: a name on a file of the same device
// and inode is a name on that file.
int remove_if_same(platform::System& system, const std::string& path, const platform::Identity& id,
                   bool unchanged, Handle* open) {
  platform::Identity named;
  if (const int code = system.look(path, platform::Lookup::kept, &named); code != 0) {
    // A name refused even its attributes is on a file being deleted.
    const bool being_deleted = code == EACCES && system.keeps_deleted_names();
    return code == ENOENT || being_deleted ? ESTALE : code;
  }
  if (unchanged ? !named.unchanged(id) : !named.same_file(id)) return ESTALE;
  if (system.keeps_deleted_names()) return remove_through_handle(system, path, id, open);
  return remove_when_free(system, path, open);
}
