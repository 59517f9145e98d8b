#include "platform/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"

namespace platform {
namespace {

FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::int64_t>(st.st_size),
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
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
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
  }

  int occupied(const std::string& path) override {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
  }

  // The stale file is first renamed aside, which is atomic: whichever taker
  // renames it gets exactly one file, and can check that it is the one it
  // watched. A file that turns out to be a newer lock goes back in place,
  // unless a newer one still is there already.
  int remove_if_same(const std::string& name, const FileId& id) override {
    const std::string aside = temporary_name(name, 0);
    if (::rename(name.c_str(), aside.c_str()) != 0) return errno == ENOENT ? ESTALE : errno;
    struct stat st;
    const bool same = ::stat(aside.c_str(), &st) == 0 && id_of(st) == id;
    if (!same && ::link(aside.c_str(), name.c_str()) != 0 && errno != EEXIST) {
      ::rename(aside.c_str(), name.c_str());  // no hard links here: put it back plainly
      return ESTALE;
    }
    ::unlink(aside.c_str());
    return same ? 0 : ESTALE;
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

  void pause_ms(int ms) override {
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Disk& system_disk() {
  static SystemDisk disk;
  return disk;
}

}  // namespace platform
