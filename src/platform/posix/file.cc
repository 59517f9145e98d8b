#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos_names.h"
#include "platform/own_errors.h"
#include "platform/path.h"
#include "platform/posix/internal.h"
#include "platform/replace_steps.h"

namespace platform {

std::string error_text(int code) {
  if (const char* own = own_error_text(code)) return own;
  return std::strerror(code);
}

int list_directory(const std::string& dir, std::vector<std::string>* names) {
  DIR* d;
  do d = ::opendir(dir.c_str());
  while (d == nullptr && errno == EINTR);
  if (d == nullptr) return errno == ENOTDIR ? ENOENT : errno;
  errno = 0;
  while (const dirent* e = ::readdir(d)) names->emplace_back(e->d_name);
  const int read_error = errno;
  ::closedir(d);
  return read_error;
}

int File::open_in_place(const std::string& path, const Identity& looked) {
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  // A symbolic link put in the file's place since it was looked at.
  if (fd < 0) return errno == ELOOP ? kNotRegular : errno;
  handle_ = fd;
  name_ = path;
  if (const int code = check_in_place(looked); code != 0) {
    ::close(fd);
    handle_ = kNoHandle;
    return code;
  }
  return 0;
}

int File::check_in_place(const Identity& looked) {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return kNotRegular;
  // No name left: another file was renamed over it.
  if (st.st_dev != looked.volume || st.st_ino != looked.file || st.st_nlink == 0) return kChanged;
  if (st.st_nlink != 1) return kLinked;
  size_ = st.st_size;
  return 0;
}

int File::create_new(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  handle_ = fd;
  size_ = 0;
  name_ = path;
  return 0;
}

// Most often the new file has them already (the same user replaces its
// own file under the umask that made it), and nothing is changed. The
// owner first: giving a file away clears its set-user and set-group bits.
int File::take_permissions(const Permissions& permissions) const {
  if (!permissions.known) return 0;
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return errno;
  const bool given_away =
      (st.st_uid != permissions.user || st.st_gid != permissions.group) && ::geteuid() == 0;
  if (given_away && ::fchown(static_cast<int>(handle_), permissions.user, permissions.group) != 0)
    return errno;
  const auto mode = static_cast<mode_t>(permissions.mode & 07777);
  if (!given_away && (st.st_mode & 07777) == mode) return 0;
  return ::fchmod(static_cast<int>(handle_), mode) == 0 ? 0 : errno;
}

int read_some_of(int fd, std::span<char> buffer, std::size_t* got) {
  ssize_t n;
  do n = ::read(fd, buffer.data(), buffer.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *got = static_cast<std::size_t>(n);
  return 0;
}

int write_all_to(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int File::write_all(std::span<const char> data) const {
  return write_all_to(static_cast<int>(handle_), {data.data(), data.size()});
}

int check_replaceable(const std::string& path, Permissions* existing, Identity* identity) {
  *existing = Permissions{};
  *identity = Identity{};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
  *existing = Permissions{true, st.st_mode, st.st_uid, st.st_gid};
  *identity = Identity{st.st_dev, st.st_ino, st.st_nlink};
  return 0;
}

std::string name_as_found(const std::string& path) {
  struct stat st;
  std::string actual;
  if (::lstat(path.c_str(), &st) == 0 || find_dos_name(path, &actual) != 0) return path;
  return actual;
}

int rename_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int sync_directory_of(const std::string& path) {
  const std::string dir = directory_of(path);
  int fd;
  do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EACCES ? 0 : errno;
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  const int code = r == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return code;
}

int remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

std::string temporary_name(const std::string& path, unsigned attempt) {
  std::string name = path + ".tmp" + std::to_string(::getpid());
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name;
}

}  // namespace platform
