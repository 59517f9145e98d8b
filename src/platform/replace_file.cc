#include <cerrno>

#include "platform/file.h"
#include "platform/replace_steps.h"
#include "platform/signals.h"

namespace platform {
namespace {

// Removes a temporary file unless it has been renamed into place.
struct TemporaryFile {
  std::string name;
  bool placed = false;
  ~TemporaryFile() {
    if (!placed) remove_file(name);
  }
};

// Writes the file over its old content: for a file that this user may
// write but not replace, in a directory it may not write. `refused` is why
// no temporary file could be made there, and what is reported when the old
// file cannot be opened either.
int write_in_place(const std::string& path, std::string_view bytes, int refused,
                   const std::function<void(const File&)>& lock_in_place, Unfinished* unfinished) {
  File file;
  if (file.open_existing(path, File::Access::read_write) != 0) return refused;
  lock_in_place(file);
  if (const int code = file.truncate(); code != 0) return code;
  *unfinished = Unfinished::rewritten_incomplete;
  if (const int code = file.write_all(bytes); code != 0) return code;
  *unfinished = Unfinished::rewritten_unconfirmed;
  if (const int code = file.sync(); code != 0) return code;
  return file.close();
}

}  // namespace

int replace_file(const std::string& path, std::string_view bytes,
                 const std::function<void(const File&)>& lock_in_place, Unfinished* unfinished) {
  *unfinished = Unfinished::nothing_written;
  // Only a regular file is replaced: a directory, a FIFO or a symbolic link
  // of that name is somebody's on purpose, and stays as it is.
  Permissions existing;
  if (const int code = check_replaceable(path, &existing); code != 0) return code;
  SignalHold signals;
  File file;
  TemporaryFile temporary;
  int code = 0;
  for (unsigned attempt = 0;; ++attempt) {
    temporary.name = temporary_name(path, attempt);
    code = file.create_new(temporary.name);
    if (code != EEXIST || attempt == 100) break;
  }
  if (code != 0) {
    temporary.placed = true;  // nothing was created
    if ((code == EACCES || code == EPERM) && existing.known) {
      return write_in_place(path, bytes, code, lock_in_place, unfinished);
    }
    return code;
  }
  // The replacement is the same file to its users: same permissions, owner
  // and group (as far as this run may give them).
  if ((code = file.take_permissions(existing)) != 0) return code;
  if ((code = file.write_all(bytes)) != 0) return code;
  if ((code = file.sync()) != 0) return code;
  if ((code = file.close()) != 0) return code;
  if ((code = rename_file(temporary.name, path)) != 0) return code;
  temporary.placed = true;
  *unfinished = Unfinished::written_unconfirmed;
  return sync_directory_of(path);
}

}  // namespace platform
