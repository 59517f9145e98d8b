#include "platform/disk.h"

#include <windows.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/windows/system_error.h"

namespace platform {
namespace {

// What a directory search for ordinary files passes over: read-only and
// archived files count as ordinary, directories, hidden and system files do
// not. (Volume labels are no directory entries on these file systems.)
constexpr DWORD kNotOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;

// Between 1601, where FILETIME counts from, and 1970, in 100 ns steps.
constexpr std::int64_t kEpochDifference = 116444736000000000;

// The identity of the ordinary file `path`: volume, file index, size and
// time of the last write. 0, ENOENT (none, or not ordinary), or an error.
int identify(const std::string& path, FileId* id) {
  // No access asked for: the file's attributes only, whoever has it open.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  const int code = known ? 0 : last_error();
  CloseHandle(h);
  if (!known) return code;
  if ((info.dwFileAttributes & kNotOrdinary) != 0) return ENOENT;
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  id->device = info.dwVolumeSerialNumber;
  id->inode = join(info.nFileIndexHigh, info.nFileIndexLow);
  id->size = static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow));
  const auto ticks = static_cast<std::int64_t>(
      join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  id->mtime_ns = (ticks - kEpochDifference) * 100;
  return 0;
}

class SystemDisk final : public Disk {
 public:
  // The system matches the name without regard to case itself.
  int look(const std::string& path, std::string* name, FileId* id) override {
    *name = path;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if ((attributes & kNotOrdinary) != 0) return ENOENT;
    return identify(path, id);
  }

  int create_exclusive(const std::string& path) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const int code = last_error();
      // A directory of that name refuses the creation as access denied.
      if (code == EACCES && occupied(path) == 0) return EEXIST;
      return code;
    }
    return CloseHandle(h) ? 0 : last_error();
  }

  int occupied(const std::string& path) override {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : last_error();
  }

  // The stale file is renamed aside, which is atomic, so that whichever
  // taker renames it gets exactly one file and can check that it is the one
  // it watched. A file that turns out to be a newer lock goes back in place,
  // unless a newer one still is there already. (The POSIX side serialises
  // takers on an flock of the stale file instead, which never moves a valid
  // lock; the same with LockFileEx wants a real Windows machine to test.)
  int remove_if_same(const std::string& name, const FileId& id) override {
    const std::string aside = temporary_name(name, 0);
    if (!MoveFileExA(name.c_str(), aside.c_str(), 0)) {
      const int code = last_error();
      return code == ENOENT ? ESTALE : code;
    }
    FileId found;
    const bool same = identify(aside, &found) == 0 && found == id;
    if (!same) {
      if (!MoveFileExA(aside.c_str(), name.c_str(), 0)) DeleteFileA(aside.c_str());
      return ESTALE;
    }
    if (DeleteFileA(aside.c_str())) return 0;
    // A read-only lock file cannot be deleted: it stays where it was.
    const int code = last_error();
    MoveFileExA(aside.c_str(), name.c_str(), 0);
    return code;
  }

  int remove(const std::string& path) override { return remove_file(path); }

  std::int64_t now_ms() override { return static_cast<std::int64_t>(GetTickCount64()); }

  void pause_ms(int ms) override { Sleep(static_cast<DWORD>(ms)); }
};

}  // namespace

Disk& system_disk() {
  static SystemDisk disk;
  return disk;
}

}  // namespace platform
