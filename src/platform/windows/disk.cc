#include "platform/disk.h"

#include <windows.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/windows/system_error.h"
#include "platform/windows/waiting.h"

namespace platform {
namespace {

// What a directory search for ordinary files passes over: read-only and
// archived files count as ordinary, directories, hidden and system files do
// not. (Volume labels are no directory entries on these file systems.)
constexpr DWORD kNotOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;

// Between 1601, where FILETIME counts from, and 1970, in 100 ns steps.
constexpr std::int64_t kEpochDifference = 116444736000000000;

// The identity of the open file `h`: volume, file index, size and time of
// the last write, and whether it is an ordinary file.
int identity_of(HANDLE h, FileId* id, bool* ordinary = nullptr) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) == 0) return last_error();
  if (ordinary != nullptr) *ordinary = (info.dwFileAttributes & kNotOrdinary) == 0;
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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens an existing file with `access`, sharing everything, so that no
// holder or peer is ever refused its own open or delete.
HANDLE open_shared(const std::string& path, DWORD access, DWORD flags = 0) {
  return CreateFileA(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The identity of the ordinary file `path`. 0, ENOENT (none, or not
// ordinary), or an error.
int identify(const std::string& path, FileId* id) {
  // No access asked for: the file's attributes only, whoever has it open.
  HANDLE h = open_shared(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  bool ordinary = false;
  const int code = identity_of(h, id, &ordinary);
  CloseHandle(h);
  return code != 0 ? code : ordinary ? 0 : ENOENT;
}

// Whether `path` names a file that is being deleted but that a holder keeps
// open: Windows refuses it every open and even its attributes, though its
// entry is still listed.
bool being_deleted(const std::string& path) {
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_ACCESS_DENIED) {
    return false;
  }
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

// Region locks, where lock locks sit: the whole lock file, or one byte of
// the data file far past any record, which serialises takers of a lock
// file that they cannot open and meets no record lock.
constexpr std::uint64_t kWholeFile = 0;
constexpr std::uint64_t kTakeOverByte = std::uint64_t{1} << 62;

// Tries an exclusive lock from `start` (the whole range when kWholeFile,
// else one byte), never waiting: 0, EBUSY when another handle holds one
// there, or an error.
int try_lock(HANDLE h, std::uint64_t start) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(start);
  at.OffsetHigh = static_cast<DWORD>(start >> 32);
  const DWORD low = start == kWholeFile ? MAXDWORD : 1;
  const DWORD high = start == kWholeFile ? MAXDWORD : 0;
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, low, high, &at)) {
    return 0;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? EBUSY : last_error();
}

// Marks the open file `h` for deletion, which happens once every handle
// of it is closed: the file held, never whatever bears its name then.
int delete_by_handle(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)
             ? 0
             : last_error();
}

// Whether the open file `h` was deleted by someone (its name may stay
// until the last handle is closed).
bool deleted(HANDLE h) {
  FILE_STANDARD_INFO standard;
  return GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) != 0 &&
         (standard.DeletePending || standard.NumberOfLinks == 0);
}

// Whether the file `id` is still there under `path` after its deletion:
// another process keeps it open (or the system refuses it every open, as
// it does while the deletion waits for that process).
bool still_there(const std::string& path, const FileId& id) {
  FileId named;
  const int code = identify(path, &named);
  if (code == 0) return named.device == id.device && named.inode == id.inode;
  return being_deleted(path);
}

class SystemDisk final : public Disk {
 public:
  // The system matches the name without regard to case itself; opening it
  // (identify) asks a file server rather than a cache of its attributes.
  int look(const std::string& path, std::string* name, FileId* id) override {
    *name = path;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const int code = last_error();
      // A lock file being deleted is there until its holder closes it,
      // and is known by its name alone meanwhile.
      if (!being_deleted(path)) return code;
      *id = FileId{};
      return 0;
    }
    if ((attributes & kNotOrdinary) != 0) return ENOENT;
    return identify(path, id);
  }

  std::string entry_name(const std::string& name) override {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(name.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return name;
    FindClose(search);
    return std::string(directory_part(name)) + entry.cFileName;
  }

  // Kept open with delete access and shared in every way, so that peers
  // may still delete it, and locked as the holder's proof of life. The
  // system deletes it once its handle is closed, however the run ends:
  // also a process ended by TerminateProcess leaves no lock file behind.
  int create_exclusive(const std::string& path, HeldLock* held) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const int code = last_error();
      // A directory of that name refuses the creation as access denied.
      if (code == EACCES && occupied(path)) return EEXIST;
      return code;
    }
    if (const int code = identity_of(h, &held->id); code != 0) {
      delete_by_handle(h);  // without its identity it could not be released safely
      CloseHandle(h);
      return code;
    }
    held->handle = reinterpret_cast<std::intptr_t>(h);
    held->proof_error = try_lock(h, kWholeFile);
    for (int tries = 0; held->proof_error == EBUSY && tries < 10; ++tries) {
      Sleep(1);  // a taker's look at the new file holds its lock for an instant
      held->proof_error = try_lock(h, kWholeFile);
    }
    return 0;
  }

  bool occupied(const std::string& path) override {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // As on POSIX: every taker first locks the data file's take-over byte,
  // then, where it can open the lock file, locks all of it, which a live
  // holder refuses; holding them it checks that the file is still the one
  // watched and marks that very file for deletion. No valid lock is ever
  // moved or deleted on the way. A lock file that cannot be opened for
  // deleting because another process has it open without sharing that
  // (a program holding it, a shell's redirection into it) has a live
  // holder; so has one that stays after its deletion, held open by a
  // holder that shares deleting but locks nothing.
  int remove_if_same(const std::string& name, const FileId& id,
                     const std::string& data_path) override {
    int code = 0;
    HANDLE guard = open_shared(data_path, GENERIC_READ | GENERIC_WRITE);
    if (guard != INVALID_HANDLE_VALUE && (code = try_lock(guard, kTakeOverByte)) != 0) {
      CloseHandle(guard);
      guard = INVALID_HANDLE_VALUE;
      if (code != EBUSY) code = 0;  // no region locks here: the lock file's own serves
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    if (code == 0) {
      h = open_shared(name, GENERIC_READ | GENERIC_WRITE | DELETE);
      if (h == INVALID_HANDLE_VALUE) {
        code = GetLastError() == ERROR_SHARING_VIOLATION ? EBUSY : last_error();
        if (code == EACCES && being_deleted(name)) code = EBUSY;
      }
      if (code == ENOENT) code = ESTALE;
    }
    if (h != INVALID_HANDLE_VALUE) {
      code = try_lock(h, kWholeFile);
      FileId found;
      if (code == 0) code = identity_of(h, &found);
      const bool pending = code == 0 && deleted(h);
      if (code == 0 && !(found == id)) code = ESTALE;
      if (code == 0 && !pending) code = delete_by_handle(h);
      CloseHandle(h);
      if (code == 0 && (pending || still_there(name, found))) code = EBUSY;
    }
    if (guard != INVALID_HANDLE_VALUE) CloseHandle(guard);
    return code;
  }

  // A name that cannot be opened any more is one being deleted, or none.
  int still_held(const std::string& path, const HeldLock& held) override {
    if (deleted(reinterpret_cast<HANDLE>(held.handle))) return ESTALE;
    FileId named;
    const int code = identify(path, &named);
    if (code == ENOENT || code == EACCES) return ESTALE;
    if (code != 0) return code;
    return named.device == held.id.device && named.inode == held.id.inode ? 0 : ESTALE;
  }

  int release(const std::string& path, HeldLock& held) override {
    HANDLE h = reinterpret_cast<HANDLE>(held.handle);
    int code = still_held(path, held);
    if (code == 0) code = delete_by_handle(h);
    CloseHandle(h);
    held.handle = -1;
    return code;
  }

  std::int64_t now_ms() override { return static_cast<std::int64_t>(GetTickCount64()); }

  // The waits of the lock protocol hold nothing of this program's: a
  // Ctrl-C ends them at once.
  void pause_ms(int ms) override { pause_for_others(ms); }
};

}  // namespace

Disk& system_disk() {
  static SystemDisk disk;
  return disk;
}

}  // namespace platform
