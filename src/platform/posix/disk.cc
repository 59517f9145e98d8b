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
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/path.h"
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

#ifdef __linux__
// The type of the mount that holds the directory `dir`, as the mount
// table names it ("fuse.sshfs", say), or empty.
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

// Where the lock protocol's own record locks sit: all of the lock file, or
// one byte of the data file far past any record (what serialises takers of
// a lock file that they cannot open), so that no lock of a record meets it.
constexpr off_t kWholeFile = 0;
constexpr off_t kTakeOverByte = off_t{1} << 62;

// Opens without following into a FIFO's wait or taking a terminal.
int open_plain(const std::string& path, int flags) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Tries a write lock of `fd` from `start` (to the end of the file and
// beyond when `start` is kWholeFile, else one byte), never waiting: 0,
// EBUSY when someone else holds a lock there, or an error. (NFS honours
// the record lock too: it emulates flock with it, and wants a descriptor
// open for writing.)
int try_lock(int fd, off_t start) {
  return try_record_lock(fd, F_WRLCK, start, start == kWholeFile ? 0 : 1);
}

// Whether an open failed for a want of the system's rather than for what
// the file is: a take-over that meets it cannot tell a live lock from a
// stale one.
bool out_of_resources(int code) { return code == EMFILE || code == ENFILE || code == ENOMEM; }

// Deletes `path`: 0, or errno. An SMB server refuses to delete a file that
// is open anywhere, with EBUSY: the deleter's own descriptor `*open`, if it
// has one, is closed first, and a file that another client has open at
// that moment (a look opens the lock file for an instant) is tried again
// every millisecond for up to a second, with the ending signals still held
// where they are.
int unlink_when_free(const std::string& path, int* open) {
  for (int tries = 0;; ++tries) {
    if (::unlink(path.c_str()) == 0) return 0;
    if (errno != EBUSY || tries == 1000) return errno;
    if (*open >= 0) {
      ::close(*open);
      *open = -1;
      continue;
    }
    const timespec instant{0, 1000000};
    ::nanosleep(&instant, nullptr);
  }
}

// Whether another holds a record lock on the file that a write lock would
// meet: the probe for a lock file this user may only read, which asks
// without locking (no write lock can be had on a read-only descriptor).
bool record_locked_by_another(int fd) {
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

// Whether someone holds an flock on the file, as `flock FILE command`
// does: such a holder is a live one as well. The probe's own flock is
// given back at once, so that it never meets this process's record lock
// where NFS makes flocks record locks.
bool flocked_by_another(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return false;
}

class SystemDisk final : public Disk {
 public:
  // The look opens the name rather than only asking for its attributes: a
  // network file system's client revalidates a name at open (NFS's
  // close-to-open rule; a FUSE client such as sshfs asks its server),
  // while a stat may answer from a cache that still shows a lock file
  // deleted through another client seconds ago. A file this user cannot
  // open is looked at by its attributes. (A name that the cache does not
  // show at all is left to the exclusive creation, which asks the server.)
  int look(const std::string& path, std::string* name, FileId* id) override {
    struct stat st;
    *name = path;
    if (int r = attributes(path, &st); r != 0) {
      if (r != ENOENT) return r == ENOTDIR ? ENOENT : r;
      if (r = find_dos_name(path, name); r != 0) return r;
      if (*name == path || attributes(*name, &st) != 0) return ENOENT;
    }
    if (!S_ISREG(st.st_mode)) return ENOENT;
    *id = id_of(st);
    return 0;
  }

  // The directory's listing alone, for the name in any case: where it shows
  // none, the creation that follows asks the file system itself for the
  // exact name, and a stat of it first would ask the same. Where the
  // directory cannot be read, the look above.
  int look_before_creating(const std::string& path, std::string* name, FileId* id,
                           Listing* listing) override {
    *name = path;
    if (const int r = find_dos_name(path, name, listing); r != 0) {
      return r == ENOENT ? ENOENT : look(path, name, id);
    }
    struct stat st;
    if (const int r = attributes(*name, &st); r != 0) return r == ENOTDIR ? ENOENT : r;
    if (!S_ISREG(st.st_mode)) return ENOENT;
    *id = id_of(st);
    return 0;
  }

  // Open for reading and writing: an exclusive record lock, the holder's
  // proof of life, needs it on NFS. The descriptor stays open, and the
  // lock held, until the release. A taker that looks at the new file at
  // this moment may hold its lock for an instant: a few tries pass it.
  int create_exclusive(const std::string& path, HeldLock* held) override {
    const int fd = open_plain(path, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      // Without its identity the file could not be released safely: undo.
      const int code = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return code;
    }
    held->handle = fd;
    held->id = id_of(st);
    held->proof_error = try_lock(fd, kWholeFile);
    for (int tries = 0; held->proof_error == EBUSY && tries < 10; ++tries) {
      const timespec instant = span_of(1);  // with the ending signals still held
      ::nanosleep(&instant, nullptr);
      held->proof_error = try_lock(fd, kWholeFile);
    }
    return 0;
  }

  // A regular file of that name is a lock file, which the caller waits
  // for: it may have been created again since the caller looked. Only a
  // symbolic link is followed, so that a lock file removed meanwhile is not
  // taken for something in the way; a dangling link is in the way.
  bool occupied(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return true;
    return !S_ISREG(st.st_mode);
  }

  // Takers of a stale lock file never wait for one another, and never
  // delete a valid lock. All of them first flock the lock file's directory
  // and take the take-over byte of the data file, so that takers that cannot open the lock file for
  // writing (another user's) are serialised with the rest. A taker that can open the lock file also
  // takes a record lock of the whole file: a running holder keeps one for its whole hold
  // (create_exclusive), so a lock that is refused is a live one (or another taker's, for a moment),
  // and the caller goes on waiting. An flock on it counts as a live holder too. A lock file that
  // the taker may only read is asked for such locks. Holding the locks, the taker checks that the
  // name still refers to the very file it watched (still linked), and only then deletes it: a
  // second taker of the same stale file finds it gone or the name on another file, and waits anew.
  int remove_if_same(const std::string& name, const FileId& id,
                     const std::string& data_path) override {
    int code = 0;
    const int folder = flock_folder(name, &code);
    const int data = code == 0 ? take_guard(data_path, &code) : -1;
    const bool guarded = folder >= 0 || data >= 0;
    int fd = code == 0 ? open_plain(name, O_RDWR) : -1;
    if (code == 0 && fd < 0) {
      code = errno == ENOENT ? ESTALE : errno;
      // A file this user may not open for writing (another user's), or one
      // that an SMB server will not open while another client has it open
      // (EBUSY, which says nothing of a live holder): the data file's byte
      // serialises the take-over alone, without it nothing would. Where the
      // file may be read, its holder's lock still shows.
      if ((code == EACCES || code == EPERM || code == EBUSY) && guarded) {
        const int readable = open_plain(name, O_RDONLY);
        code =
            readable < 0 && out_of_resources(errno) ? errno
            : readable >= 0 && (flocked_by_another(readable) || record_locked_by_another(readable))
                ? EBUSY
                : 0;
        if (readable >= 0) ::close(readable);
      }
    }
    if (fd >= 0) {
      // The flock first: where NFS makes it a record lock of this
      // descriptor, giving it back would give back the record lock too.
      code = flocked_by_another(fd) ? EBUSY : try_lock(fd, kWholeFile);
      if (code == ENOLCK && guarded) code = 0;  // no record locks here: the guards serialise
      struct stat held;
      if (code == 0 && ::fstat(fd, &held) != 0) code = errno;
      if (code == 0 && held.st_nlink == 0) code = ESTALE;  // deleted by the taker before
    }
    if (code == 0) code = unlink_if_same(name, id, &fd);
    for (const int held : {fd, data, folder}) {
      if (held >= 0) ::close(held);  // gives the locks back
    }
    return code;
  }

  // The lock file's directory, flocked: one lock file serves the text
  // files of ten nodes (heroform.X for heroform.0 to heroform.9), whose
  // take-over bytes lie in ten files, so takers of one lock file also
  // serialise on its directory. Its descriptor, or -1 where it cannot be
  // flocked (NFS, which makes an flock a record lock, has none for a
  // directory), with `code` EBUSY when another taker has it.
  static int flock_folder(const std::string& lock, int* code) {
    const int fd = open_plain(directory_of(lock), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      if (out_of_resources(errno)) *code = errno;
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EWOULDBLOCK) *code = EBUSY;
    ::close(fd);
    return -1;
  }

  // The data file opened and its take-over byte locked, or where this user
  // may only read it, flocked (which serialises on a local file system):
  // its descriptor, or -1 when it cannot be opened or locked here, with
  // `code` EBUSY when another taker has it.
  static int take_guard(const std::string& data_path, int* code) {
    int fd = open_plain(data_path, O_RDWR);
    if (fd >= 0) {
      *code = try_lock(fd, kTakeOverByte);
    } else if (errno == EACCES && (fd = open_plain(data_path, O_RDONLY)) >= 0) {
      *code = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno == EWOULDBLOCK ? EBUSY : errno;
    } else if (out_of_resources(errno)) {
      *code = errno;
      return -1;
    }
    if (fd >= 0 && *code != 0) {
      ::close(fd);
      fd = -1;
    }
    if (*code != EBUSY) *code = 0;  // no lock to be had here: the lock file's own serves
    return fd;
  }

  // The held descriptor keeps its file, and so its inode number, from
  // being reused: the name on a file of the same device and inode is the
  // name on the file held.
  int still_held(const std::string& path, const HeldLock& held) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? ESTALE : errno;
    const FileId now = id_of(st);
    return now.device == held.id.device && now.inode == held.id.inode ? 0 : ESTALE;
  }

  // Deletes the name first and closes afterwards, so that the proof of
  // life lasts as long as the lock file does (where the file system lets
  // an open file be deleted).
  int release(const std::string& path, HeldLock& held) override {
    int fd = static_cast<int>(held.handle);
    held.handle = -1;
    int code = still_held(path, held);
    if (code == 0) code = unlink_when_free(path, &fd);
    if (code == ENOENT) code = ESTALE;
    if (fd >= 0) ::close(fd);
    return code;
  }

  // The identity includes device and inode: the name still on the watched
  // file is the name still on the file held.
  static int unlink_if_same(const std::string& name, const FileId& id, int* open) {
    struct stat named;
    if (::stat(name.c_str(), &named) != 0) return errno == ENOENT ? ESTALE : errno;
    if (!(id_of(named) == id)) return ESTALE;
    const int code = unlink_when_free(name, open);
    return code == ENOENT ? ESTALE : code;
  }

  // The attributes of `path`. Those of a regular file are asked for again
  // by opening it, where this user may, which a client's cache cannot
  // answer; nothing else is opened (a device might act on an open).
  static int attributes(const std::string& path, struct stat* st) {
    if (::stat(path.c_str(), st) != 0) return errno;
    if (!S_ISREG(st->st_mode)) return 0;
    const int fd = open_plain(path, O_RDONLY);
    if (fd < 0) return errno == EACCES || errno == EPERM ? 0 : errno;
    const int code = ::fstat(fd, st) == 0 ? 0 : errno;
    ::close(fd);
    return code;
  }

#ifdef __linux__
  // smbnetfs, a FUSE client of SMB shares, creates a file without asking
  // the server for an exclusive creation: two of its mounts racing for one
  // name can both win, so no lock file keeps nodes on such mounts apart.
  // (Only FUSE mounts are looked up in the mount table: one statfs for the
  // rest.)
  std::string creation_caveat(const std::string& path) override {
    constexpr long kFuseMagic = 0x65735546;
    const std::string dir = directory_of(path);
    struct statfs fs;
    if (::statfs(dir.c_str(), &fs) != 0 || fs.f_type != kFuseMagic) return {};
    if (mount_type_of(dir) != "fuse.smbnetfs") return {};
    return dir +
           " is on smbnetfs, which creates no file exclusively: lock files cannot keep "
           "nodes on its mounts apart; mount the share with the kernel's cifs client";
  }
#endif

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
    struct stat st;
    if (::inotify_add_watch(fd, directory_of(name).c_str(),
                            IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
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
