#include "platform/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/path.h"
#include "platform/posix/internal.h"
#include "platform/signals.h"
#include "platform/whole_transfer.h"

namespace platform {

namespace {

Identity id_of(const struct stat& st) {
  Identity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.links = static_cast<std::uint64_t>(st.st_nlink);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.kind = S_ISREG(st.st_mode)   ? EntryKind::ordinary
            : S_ISDIR(st.st_mode) ? EntryKind::directory
                                  : EntryKind::other;
  id.symbolic_link = S_ISLNK(st.st_mode);
  id.mode = static_cast<std::uint32_t>(st.st_mode);
  id.user = st.st_uid;
  id.group = st.st_gid;
  return id;
}

timespec span_of(std::int64_t ms) {
  return timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
}

// Opens without following into a FIFO's wait or taking a terminal.
int open_plain(const std::string& path, int flags) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The attributes of `path`. Those of a regular file are asked for again by
// opening it, where this user may, which a client's cache cannot answer;
// nothing else is opened (a device might act on an open).
int attributes(const std::string& path, struct stat* st) {
  if (::stat(path.c_str(), st) != 0) return errno;
  if (!S_ISREG(st->st_mode)) return 0;
  const int fd = open_plain(path, O_RDONLY);
  if (fd < 0) return errno == EACCES || errno == EPERM ? 0 : errno;
  const int code = ::fstat(fd, st) == 0 ? 0 : errno;
  ::close(fd);
  return code;
}

#ifdef __linux__
// The type of the mount that holds the directory `dir`, as the mount table
// names it ("fuse.sshfs", say), or empty.
std::string mount_type_of(const std::string& dir) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr),
                                                         &std::free);
  if (!real) return {};
  const std::string target = real.get();
  std::string table;
  if (const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
      table.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  // A line: id, parent, device, root, mount point, options..., "-", type,
  // source, options; a space in the mount point is written as \040.
  std::string best_point, best_type;
  for (std::size_t at = 0; at < table.size();) {
    std::size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    const std::string_view line = std::string_view(table).substr(at, end - at);
    at = end + 1;
    std::vector<std::string_view> words;
    for (std::size_t from = 0; from < line.size();) {
      std::size_t to = line.find(' ', from);
      if (to == std::string_view::npos) to = line.size();
      words.push_back(line.substr(from, to - from));
      from = to + 1;
    }
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || dash == words.end() || dash + 1 == words.end()) continue;
    std::string point;
    for (std::size_t i = 0; i < words[4].size(); ++i) {
      const std::string_view w = words[4];
      if (w[i] == '\\' && i + 3 < w.size()) {
        point.push_back(
            static_cast<char>((w[i + 1] - '0') * 64 + (w[i + 2] - '0') * 8 + (w[i + 3] - '0')));
        i += 3;
      } else {
        point.push_back(w[i]);
      }
    }
    const bool holds =
        target.compare(0, point.size(), point) == 0 &&
        (point == "/" || target.size() == point.size() || target[point.size()] == '/');
    if (!holds || point.size() < best_point.size()) continue;
    best_point = point;
    best_type = *(dash + 1);
  }
  return best_type;
}
#endif

class OperatingSystem final : public System {
 public:
  // A stat, or an lstat (and a stat where the entry is a symbolic link).
  int look(const std::string& path, Lookup how, Identity* found) override {
    *found = Identity{};
    found->name = path;
    struct stat st;
    bool link = false;
    switch (how) {
      case Lookup::fresh:
        if (const int code = attributes(path, &st); code != 0) return code;
        break;
      case Lookup::kept:
        if (::stat(path.c_str(), &st) != 0) return errno;
        break;
      case Lookup::entry:
        if (::lstat(path.c_str(), &st) != 0) return errno;
        break;
      case Lookup::through:
      case Lookup::kind:
        if (::lstat(path.c_str(), &st) != 0) return errno;
        if (!S_ISLNK(st.st_mode)) break;
        // A link that leads nowhere: no file behind it, and in the way.
        if (::stat(path.c_str(), &st) != 0) {
          found->symbolic_link = true;
          found->kind = how == Lookup::kind ? EntryKind::other : EntryKind::none;
          return 0;
        }
        link = true;
        break;
    }
    *found = id_of(st);
    found->name = path;
    if (link) found->symbolic_link = true;  // st is of the file it leads to
    return 0;
  }

  int list_directory(const std::string& dir, std::vector<std::string>* names) override {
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

  bool matches_names_ignoring_case() const override { return false; }
  bool keeps_deleted_names() const override { return false; }
  bool has_flocks() const override { return true; }
  std::uint32_t user_id() const override { return ::geteuid(); }
  std::int64_t process_id() const override { return ::getpid(); }
  // A process that ended but is not yet reaped (a zombie, whose parent
  // died with it) runs no more.
  bool process_running(std::int64_t pid) const override {
    if (pid <= 0) return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
#ifdef __linux__
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    if (FILE* stat = std::fopen(path, "re")) {
      char state = 0;
      const bool read = std::fscanf(stat, "%*d (%*[^)]) %c", &state) == 1;
      std::fclose(stat);
      if (read && state == 'Z') return false;
    }
#endif
    return true;
  }
  std::string host_name() const override {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
  }

  int create_exclusive(const std::string& path, Handle* handle, Identity* id) override {
    const int fd = open_plain(path, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int code = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return code;
    }
    *handle = fd;
    *id = id_of(st);
    return 0;
  }

  int open(const std::string& path, OpenMode mode, Handle* handle) override {
    const int flags = mode == OpenMode::read        ? O_RDONLY
                      : mode == OpenMode::directory ? O_RDONLY | O_DIRECTORY
                      : mode == OpenMode::in_place  ? O_RDWR | O_NOFOLLOW
                                                    : O_RDWR;
    const int fd = open_plain(path, flags);
    if (fd < 0) return errno;
    *handle = fd;
    return 0;
  }

  int look_at(Handle handle, Identity* found) override {
    struct stat st;
    if (::fstat(static_cast<int>(handle), &st) != 0) return errno;
    *found = id_of(st);
    found->deleted = st.st_nlink == 0;
    return 0;
  }

  // O_NONBLOCK keeps a FIFO from blocking the open; it does nothing to a
  // regular file, which is all that is accepted.
  int open_regular(const std::string& path, bool writable, Handle* handle,
                   std::int64_t* size) override {
    const int fd = open_plain(path, writable ? O_RDWR : O_RDONLY);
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
    *handle = fd;
    *size = st.st_size;
    return 0;
  }

  int read_at(Handle handle, std::span<std::uint8_t> block, std::int64_t offset) override {
    return read_whole(block.size(), [&](std::size_t done, std::size_t* n) {
      ssize_t r;
      do
        r = ::pread(static_cast<int>(handle), block.data() + done, block.size() - done,
                    static_cast<off_t>(offset) + static_cast<off_t>(done));
      while (r < 0 && errno == EINTR);
      if (r < 0) return errno;
      *n = static_cast<std::size_t>(r);
      return 0;
    });
  }

  int write_at(Handle handle, std::span<const std::uint8_t> block, std::int64_t offset,
               std::size_t* written) override {
    const auto part = [&](std::size_t done, std::size_t* n) {
      ssize_t r;
      do
        r = ::pwrite(static_cast<int>(handle), block.data() + done, block.size() - done,
                     static_cast<off_t>(offset) + static_cast<off_t>(done));
      while (r < 0 && errno == EINTR);
      if (r < 0) return errno;
      *n = static_cast<std::size_t>(r);
      return 0;
    };
    return write_whole(block.size(), part, written);
  }

  int read_some(Handle handle, std::span<char> buffer, std::size_t* got) override {
    return read_some_of(static_cast<int>(handle), buffer, got);
  }

  // A write past the file-size limit would stop at the limit (and raise
  // SIGXFSZ, which this program ignores), so the limit is checked first. A
  // range inside the file needs no new blocks unless the file is sparse
  // there; reserving them costs nothing where they exist. A file system that
  // cannot reserve leaves the write to the caller's undo.
  int reserve(Handle handle, std::int64_t offset, std::int64_t length) override {
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return errno;
    if (limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(offset) + static_cast<rlim_t>(length) > limit.rlim_cur) {
      return EFBIG;
    }
#ifdef __linux__
    int r;
    do
      r = ::fallocate(static_cast<int>(handle), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                      static_cast<off_t>(length));
    while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
#else
    (void)handle;
#endif
    return 0;
  }

  int truncate(Handle handle, std::int64_t length) override {
    int r;
    do r = ::ftruncate(static_cast<int>(handle), static_cast<off_t>(length));
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
  }

  int sync(Handle handle) override {
    int r;
    do r = ::fsync(static_cast<int>(handle));
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
  }

  // After EINTR the descriptor is gone on Linux; the data has been handed
  // over (and, where it matters, synced before).
  int close(Handle handle) override {
    return ::close(static_cast<int>(handle)) == 0 || errno == EINTR ? 0 : errno;
  }

  int create_new(const std::string& path, Handle* handle) override {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    *handle = fd;
    return 0;
  }

  // Most often the new file has them already (the same user replaces its
  // own file under the umask that made it), and nothing is changed. The
  // owner first: giving a file away clears its set-user and set-group bits.
  int take_permissions(Handle handle, const Permissions& permissions) override {
    if (!permissions.known) return 0;
    const int fd = static_cast<int>(handle);
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    const bool given_away =
        (st.st_uid != permissions.user || st.st_gid != permissions.group) && ::geteuid() == 0;
    if (given_away && ::fchown(fd, permissions.user, permissions.group) != 0) return errno;
    // Another user gives it the group where it is one of its groups, so
    // that the group's other users may write it as they may the old one.
    const bool regrouped = !given_away && st.st_gid != permissions.group &&
                           ::fchown(fd, static_cast<uid_t>(-1), permissions.group) == 0;
    const auto mode = static_cast<mode_t>(permissions.mode & 07777);
    if (!given_away && !regrouped && (st.st_mode & 07777) == mode) return 0;
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
  }

  int write_all(Handle handle, std::span<const char> data) override {
    return write_all_to(static_cast<int>(handle), {data.data(), data.size()});
  }

  // Inside the kernel where the file systems allow it; otherwise, before
  // the first byte has moved, through a buffer.
  int copy_range(Handle from, std::int64_t offset, std::int64_t length, Handle to) override {
#ifdef __linux__
    loff_t in = static_cast<loff_t>(offset);
    std::int64_t done = 0;
    while (done < length) {
      const ssize_t n = ::copy_file_range(static_cast<int>(from), &in, static_cast<int>(to),
                                          nullptr, static_cast<std::size_t>(length - done), 0);
      if (n > 0) {
        done += n;
      } else if (n == 0) {
        return kShortRead;
      } else if (errno != EINTR) {
        if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EINVAL || errno == EBADF)) {
          break;
        }
        return errno;
      }
    }
    if (done == length) return 0;
#endif
    return System::copy_range(from, offset, length, to);
  }

  int rename_file(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int sync_directory_of(const std::string& path) override {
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

  int sync_entry(Handle handle, const std::string& path) override {
    const std::string dir = directory_of(path);
    int fd;
    do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    int r;
    if (fd < 0) {
      if (errno != EACCES) return errno;
#ifdef __linux__
      do r = ::syncfs(static_cast<int>(handle));
      while (r != 0 && errno == EINTR);
      return r == 0 ? 0 : errno;
#else
      (void)handle;
      return ENOTSUP;
#endif
    }
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    const int code = r == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return code;
  }

  int remove_file(const std::string& path, Handle) override {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }

  // Open-file-description locks where the system has them: they belong to
  // this open of the file, not to the process, so no other descriptor of
  // the same file that the process closes can drop them. Elsewhere (or
  // where the kernel refuses the command) the classic process-owned locks,
  // which this program, opening each file once, keeps just as well. The
  // two kinds meet each other, and other programs' fcntl and lockf locks.
  int try_range_lock(Handle handle, std::int64_t offset, std::int64_t length,
                     RangeLock kind) override {
    const int fd = static_cast<int>(handle);
    struct flock range {};
    range.l_type = kind == RangeLock::shared ? F_RDLCK : F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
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

  int release_range_lock(Handle handle, std::int64_t offset, std::int64_t length) override {
    const int fd = static_cast<int>(handle);
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    int r;
#ifdef F_OFD_SETLK
    do r = ::fcntl(fd, F_OFD_SETLK, &range);
    while (r != 0 && errno == EINTR);
    if (r == 0 || errno != EINVAL) return r == 0 ? 0 : errno;
#endif
    do r = ::fcntl(fd, F_SETLK, &range);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
  }

  // F_GETLK of the open file's locks where the system has them (which
  // meet this open's own locks no more than F_OFD_SETLK does), else of
  // the process's.
  static bool ask_for_lock(int fd, struct flock* probe) {
#ifdef F_OFD_GETLK
    struct flock asked = *probe;
    if (::fcntl(fd, F_OFD_GETLK, probe) == 0) return true;
    if (errno != EINVAL) return false;
    *probe = asked;
#endif
    return ::fcntl(fd, F_GETLK, probe) == 0;
  }

  // No write lock can be had on a descriptor open for reading only: the
  // system is asked who holds one, which takes none.
  bool record_locked_by_another(Handle handle) override {
    const int fd = static_cast<int>(handle);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
    if (::fcntl(fd, F_OFD_GETLK, &lock) == 0) return lock.l_type != F_UNLCK;
    if (errno != EINVAL) return false;
    lock.l_type = F_WRLCK;
#endif
    return ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  }

  // The system names one lock that meets the range asked about, not the
  // first: the part of the range before it is asked about again, until no
  // lock meets it.
  int range_lock_holder(Handle handle, std::int64_t offset, std::int64_t length, RangeLock kind,
                        RangeHolder* holder) override {
    const int fd = static_cast<int>(handle);
    bool found = false;
    std::int64_t end = length == kToAnyEnd ? -1 : offset + length;  // -1: to any end
    for (int asked = 0; asked < 64 && (end < 0 || end > offset); ++asked) {
      struct flock probe {};
      probe.l_type = kind == RangeLock::shared ? F_RDLCK : F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = static_cast<off_t>(offset);
      probe.l_len = static_cast<off_t>(end < 0 ? 0 : end - offset);
      if (!ask_for_lock(fd, &probe)) return found ? 0 : errno;
      if (probe.l_type == F_UNLCK) break;
      found = true;
      holder->offset = std::max<std::int64_t>(probe.l_start, offset);
      holder->pid = probe.l_pid > 0 ? probe.l_pid : 0;
      end = holder->offset;
    }
    return found ? 0 : ENOENT;
  }

  int try_flock(Handle handle) override {
    if (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0) return 0;
    return errno == EWOULDBLOCK ? EBUSY : errno;
  }

  void release_flock(Handle handle) override { ::flock(static_cast<int>(handle), LOCK_UN); }

  // Only FUSE mounts are looked up in the mount table: one statfs for the
  // rest, named by the kinds the lock files meet.
  std::string file_system_kind(const std::string& dir) override {
#ifdef __linux__
    constexpr long kFuse = 0x65735546, kNfs = 0x6969, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42;
    struct statfs fs;
    if (::statfs(dir.c_str(), &fs) != 0) return {};
    switch (static_cast<long>(fs.f_type)) {
      case kFuse:
        return mount_type_of(dir);
      case kNfs:
        return "nfs";
      case kCifs:
        return "cifs";
      case kSmb2:
        return "smb3";
      default:
        return {};
    }
#else
    (void)dir;
    return {};
#endif
  }

  std::int64_t now_ms() override {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  }

  bool pause(int ms, Pause how) override {
    if (how == Pause::unless_ending) return pause_unless_ending(ms);
    if (how == Pause::whole) {
      const timespec t = span_of(ms);
      ::nanosleep(&t, nullptr);
      return true;
    }
    const std::int64_t end = now_ms() + ms;
    for (std::int64_t left = ms; left > 0; left = end - now_ms()) {
      const timespec t = span_of(left);
      ::pselect(0, nullptr, nullptr, nullptr, &t, mask_for_waiting());
    }
    return true;
  }

  // Watches the directory for removals, then checks that the file is still
  // there, so that a removal just before the watch is not missed.
  void wait_while_there(const std::string& path, int ms) override {
#ifdef __linux__
    // One watcher for the run, its watch removed at each wait's end: the
    // system frees a watch a while after its removal, and the run's end
    // would wait for that were the watch still there, milliseconds after
    // the job is done.
    static const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
      pause(ms, Pause::for_others);
      return;
    }
    struct stat st;
    const int watch_id =
        ::inotify_add_watch(fd, directory_of(path).c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
    if (watch_id < 0) {
      pause(ms, Pause::for_others);
    } else if (::lstat(path.c_str(), &st) == 0) {
      const std::int64_t end = now_ms() + ms;
      pollfd watch{fd, POLLIN, 0};
      for (std::int64_t left = ms; left > 0; left = end - now_ms()) {
        const timespec t = span_of(left);
        const int woken = ::ppoll(&watch, 1, &t, mask_for_waiting());
        if (woken > 0 || (woken < 0 && errno != EINTR)) break;
      }
    }
    if (watch_id >= 0) {
      // The removal itself is an event (IN_IGNORED): read with the rest,
      // so that the next wait does not wake at once.
      ::inotify_rm_watch(fd, watch_id);
      char events[4096];
      while (::read(fd, events, sizeof events) > 0) {
      }
    }
#else
    pause(ms, Pause::for_others);
#endif
  }
};

}  // namespace

System& operating_system() {
  static OperatingSystem system;
  return system;
}

}  // namespace platform
