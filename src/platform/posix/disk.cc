#include "platform/disk.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cerrno>

#include "platform/file.h"
#include "platform/posix/internal.h"

namespace platform {
namespace {

FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::int64_t>(st.st_size),
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

timespec span_of(std::int64_t ms) {
  return timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
}

class SystemDisk final : public Disk {
 public:
  int look(const std::string& path, std::string* name, FileId* id) override {
    struct stat st;
    *name = path;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno == ENOTDIR ? ENOENT : errno;
      if (const int r = resolve_missing_name(path, name); r != 0) return r;
      if (*name == path || ::stat(name->c_str(), &st) != 0) return ENOENT;
    }
    if (!S_ISREG(st.st_mode)) return ENOENT;
    *id = id_of(st);
    return 0;
  }

  int create_exclusive(const std::string& path) override {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    // The lock file exists once the open returned, and holds no data that a
    // failed close could lose: the lock is taken, and its release deletes it.
    ::close(fd);
    return 0;
  }

  // A regular file of that name is a lock file, which the caller waits
  // for: it may have been created again since the caller looked. Only a
  // symbolic link is followed, so that a lock file removed meanwhile is not
  // taken for something in the way; a dangling link is in the way.
  int occupied(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? ENOENT : 0;
  }

  // Takers of a stale lock file serialise on an flock of the file itself:
  // holding it, a taker checks that the name still refers to the very file
  // it watched, and only then deletes it. No valid lock is ever moved or
  // deleted on the way, so two takers that give up on the same stale file
  // at once cannot end up both holding the lock: the second finds the file
  // gone (no links left) or the name on another file, and waits anew.
  // A stale file that this user may not even open for reading is checked
  // and deleted without the flock.
  int remove_if_same(const std::string& name, const FileId& id) override {
    int fd;
    do fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EACCES && errno != EPERM) return errno == ENOENT ? ESTALE : errno;
    int code = 0;
    if (fd >= 0) {
      while (::flock(fd, LOCK_EX) != 0 && code == 0) code = errno == EINTR ? 0 : errno;
      struct stat held;
      if (code == 0 && ::fstat(fd, &held) != 0) code = errno;
      if (code == 0 && held.st_nlink == 0) code = ESTALE;  // deleted by the taker before
    }
    if (code == 0) code = unlink_if_same(name, id);
    if (fd >= 0) ::close(fd);  // gives the flock back
    return code;
  }

  // The identity includes device and inode: the name still on the watched
  // file is the name still on the file held.
  static int unlink_if_same(const std::string& name, const FileId& id) {
    struct stat named;
    if (::stat(name.c_str(), &named) != 0) return errno == ENOENT ? ESTALE : errno;
    if (!(id_of(named) == id)) return ESTALE;
    return ::unlink(name.c_str()) == 0 ? 0 : errno == ENOENT ? ESTALE : errno;
  }

  int remove(const std::string& path) override {
    const int code = remove_file(path);
    std::string name;
    if (code != ENOENT || resolve_missing_name(path, &name) != 0 || name == path) return code;
    return remove_file(name);
  }

  std::int64_t now_ms() override {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  }

  // The waits of the lock protocol hold nothing of this program's: an
  // interrupt held back for the lock to come may end them.
  void pause_ms(int ms) override {
    const std::int64_t end = now_ms() + ms;
    for (std::int64_t left = ms; left > 0; left = end - now_ms()) {
      const timespec t = span_of(left);
      ::pselect(0, nullptr, nullptr, nullptr, &t, mask_for_waiting());
    }
  }

#ifdef __linux__
  // Watches the directory for removals, then checks that the file is still
  // there, so that a removal just before the watch is not missed.
  void wait_while_there(const std::string& name, int ms) override {
    // One watcher for the run: closing one can take milliseconds.
    static const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return pause_ms(ms);
    const std::size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    struct stat st;
    if (::inotify_add_watch(fd, dir.c_str(), IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
      pause_ms(ms);
    } else if (::lstat(name.c_str(), &st) == 0) {
      const std::int64_t end = now_ms() + ms;
      pollfd watch{fd, POLLIN, 0};
      for (std::int64_t left = ms; left > 0; left = end - now_ms()) {
        const timespec t = span_of(left);
        const int woken = ::ppoll(&watch, 1, &t, mask_for_waiting());
        if (woken > 0 || (woken < 0 && errno != EINTR)) break;
      }
      char events[4096];
      while (::read(fd, events, sizeof events) > 0) {
      }
    }
  }
#endif
};

}  // namespace

Disk& system_disk() {
  static SystemDisk disk;
  return disk;
}

}  // namespace platform
