#include "platform/identity.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_names.h"

namespace platform {

// One lstat where the exact name is there and is no link; a look in the
// directory where it is not. The identity is the operating system's own, so
// the directory is read through it too.
int identify_file(const std::string& path, FileIdentity* found) {
  *found = FileIdentity{};
  found->name = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno == ENOTDIR ? ENOENT : errno;
    if (const int r = find_dos_name(operating_system(), path, &found->name); r != 0) return r;
    if (found->name == path || ::lstat(found->name.c_str(), &st) != 0) return ENOENT;
  }
  if (S_ISLNK(st.st_mode)) {
    found->symbolic_link = true;
    if (::stat(found->name.c_str(), &st) != 0) return ENOENT;
  }
  found->device = static_cast<std::uint64_t>(st.st_dev);
  found->index = static_cast<std::uint64_t>(st.st_ino);
  found->links = static_cast<std::uint64_t>(st.st_nlink);
  found->size = static_cast<std::int64_t>(st.st_size);
  found->regular = S_ISREG(st.st_mode);
  return 0;
}

}  // namespace platform
