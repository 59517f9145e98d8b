#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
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
#include "platform/whole_transfer.h"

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

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

int File::open_existing(const std::string& path, Access access, const std::string& spelling) {
  if (!spelling.empty()) {
    const int opened = open_exactly(spelling, access);
    if (opened != ENOENT) return opened;
  }
  const int code = open_exactly(path, access);
  if (code != ENOENT) return code;
  // A directory that cannot be read is reported as such, not as a missing file.
  std::string actual;
  if (const int r = find_dos_name(path, &actual); r != 0) return r == ENOENT ? code : r;
  if (actual == path) return code;
  return open_exactly(actual, access);
}

int File::open_exactly(const std::string& path, Access access) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it does nothing to a
  // regular file, which is all that is accepted.
  const int flags =
      (access == Access::read ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st;
  const int code = ::fstat(fd, &st) != 0 ? errno
                   : S_ISREG(st.st_mode) ? 0
                   : S_ISDIR(st.st_mode) ? EISDIR
                                         : kNotRegular;
  if (code != 0) {
    ::close(fd);
    return code;
  }
  fd_ = fd;
  size_ = st.st_size;
  name_ = path;
  return 0;
}

int File::open_in_place(const std::string& path, const Identity& looked) {
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  // A symbolic link put in the file's place since it was looked at.
  if (fd < 0) return errno == ELOOP ? kNotRegular : errno;
  fd_ = fd;
  name_ = path;
  if (const int code = check_in_place(looked); code != 0) {
    ::close(fd_);
    fd_ = -1;
    return code;
  }
  return 0;
}

int File::check_in_place(const Identity& looked) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno;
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
  fd_ = fd;
  size_ = 0;
  name_ = path;
  return 0;
}

int File::read_at(std::span<std::uint8_t> block, std::int64_t offset) const {
  return read_whole(block.size(), [&](std::size_t done, std::size_t* n) {
    ssize_t r;
    do
      r = ::pread(fd_, block.data() + done, block.size() - done,
                  static_cast<off_t>(offset) + static_cast<off_t>(done));
    while (r < 0 && errno == EINTR);
    if (r < 0) return errno;
    *n = static_cast<std::size_t>(r);
    return 0;
  });
}

int File::write_at(std::span<const std::uint8_t> block, std::int64_t offset,
                   std::size_t* written) const {
  const auto part = [&](std::size_t done, std::size_t* n) {
    ssize_t r;
    do
      r = ::pwrite(fd_, block.data() + done, block.size() - done,
                   static_cast<off_t>(offset) + static_cast<off_t>(done));
    while (r < 0 && errno == EINTR);
    if (r < 0) return errno;
    *n = static_cast<std::size_t>(r);
    return 0;
  };
  return write_whole(block.size(), part, written);
}

// Open-file-description locks where the system has them: they belong to
// this open of the file, not to the process, so no other descriptor of the
// same file that the process closes can drop them. Elsewhere (or where the
// kernel refuses the command) the classic process-owned locks, which this
// program, opening each file once, keeps just as well. The two kinds meet
// each other, and other programs' fcntl and lockf locks.
// Open file description locks where the system has them: they belong to
// the descriptor alone, so no other open and close of the same file by
// this process drops them; else the classic record lock.
int try_record_lock(int fd, short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  int r;
#ifdef F_OFD_SETLK
  static bool open_file_locks = true;
  if (open_file_locks) {
    do r = ::fcntl(fd, F_OFD_SETLK, &range);
    while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    if (errno != EINVAL) return errno == EAGAIN || errno == EACCES ? EBUSY : errno;
    open_file_locks = false;
  }
#endif
  do r = ::fcntl(fd, F_SETLK, &range);
  while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  return errno == EAGAIN || errno == EACCES ? EBUSY : errno;
}

int File::try_lock(std::int64_t offset, std::int64_t length, Lock kind) const {
  const int code = try_record_lock(fd_, kind == Lock::shared ? F_RDLCK : F_WRLCK,
                                   static_cast<off_t>(offset), static_cast<off_t>(length));
  return code == EBUSY ? kLockBusy : code;
}

// A write past the file-size limit would stop at the limit (and raise
// SIGXFSZ, which this program ignores), so the limit is checked first. A
// range inside the file needs no new blocks unless the file is sparse
// there; reserving them costs nothing where they exist. A file system that
// cannot reserve leaves the write to the caller's undo.
int File::make_room(std::int64_t offset, std::int64_t length) const {
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return errno;
  if (limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(offset) + static_cast<rlim_t>(length) > limit.rlim_cur) {
    return EFBIG;
  }
#ifdef __linux__
  int r;
  do
    r = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length));
  while (r != 0 && errno == EINTR);
  if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
#endif
  return 0;
}

// Most often the new file has them already (the same user replaces its
// own file under the umask that made it), and nothing is changed. The
// owner first: giving a file away clears its set-user and set-group bits.
int File::take_permissions(const Permissions& permissions) const {
  if (!permissions.known) return 0;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno;
  const bool given_away =
      (st.st_uid != permissions.user || st.st_gid != permissions.group) && ::geteuid() == 0;
  if (given_away && ::fchown(fd_, permissions.user, permissions.group) != 0) return errno;
  const auto mode = static_cast<mode_t>(permissions.mode & 07777);
  if (!given_away && (st.st_mode & 07777) == mode) return 0;
  return ::fchmod(fd_, mode) == 0 ? 0 : errno;
}

int File::truncate(std::int64_t length) const {
  int r;
  do r = ::ftruncate(fd_, static_cast<off_t>(length));
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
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

int File::read_some(std::span<char> buffer, std::size_t* got) const {
  return read_some_of(fd_, buffer, got);
}

int File::write_all(std::span<const char> data) const {
  return write_all_to(fd_, {data.data(), data.size()});
}

int File::sync() const {
  int r;
  do r = ::fsync(fd_);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

int File::close() {
  const int fd = fd_;
  fd_ = -1;
  // After EINTR the descriptor is gone on Linux; the data has been handed
  // over (and, where it matters, synced before).
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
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
