#include "platform/system.h"

#include <windows.h>

#include "platform/path.h"
#include "platform/signals.h"
#include "platform/whole_transfer.h"
#include "platform/windows/system_error.h"
#include "platform/windows/waiting.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

// What a directory search for ordinary files passes over: read-only and
// archived files count as ordinary, directories, hidden and system files do
// not. (Volume labels are no directory entries on these file systems.)
constexpr DWORD kNotOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
// What makes a name no plain file: a directory, a reparse point (a
// symbolic link, a junction), a device.
constexpr DWORD kNotPlain =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// Between 1601, where FILETIME counts from, and 1970, in 100 ns steps.
constexpr std::int64_t kEpochDifference = 116444736000000000;

// Every file is shared for reading, writing and deleting, as the other
// nodes' programs expect, so that no holder or peer is ever refused its own
// open or delete, and used in binary mode: the text files carry their CR LF
// line ends in their bytes already.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

std::uint64_t join(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

EntryKind kind_of(DWORD attributes, DWORD not_ordinary) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
  return (attributes & not_ordinary) == 0 ? EntryKind::ordinary : EntryKind::other;
}

// The identity of the open file `h`: volume, file index, links, size and
// time of the last write, and its kind (`not_ordinary` says which
// attributes make it no ordinary file).
int identity_by_handle(HANDLE h, DWORD not_ordinary, Identity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) == 0) return last_error();
  id->device = info.dwVolumeSerialNumber;
  id->inode = join(info.nFileIndexHigh, info.nFileIndexLow);
  id->links = info.nNumberOfLinks;
  id->size = static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow));
  const auto ticks = static_cast<std::int64_t>(
      join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  id->mtime_ns = (ticks - kEpochDifference) * 100;
  id->kind = kind_of(info.dwFileAttributes, not_ordinary);
  return 0;
}

// The identity of the file `path` through a handle that asks for `access`
// (none: the file's attributes only, whoever has it open) and `flags`.
int identity_by_name(const std::string& path, DWORD access, DWORD flags, DWORD not_ordinary,
                     Identity* id) {
  HANDLE h =
      CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  const int code = identity_by_handle(h, not_ordinary, id);
  CloseHandle(h);
  return code;
}

// Opens an existing file with `access`, sharing everything.
HANDLE open_shared(const std::string& path, DWORD access, DWORD flags = 0) {
  return CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The error of a failed open: a sharing violation is another process's
// open that refuses this one.
int open_error() { return GetLastError() == ERROR_SHARING_VIOLATION ? EBUSY : last_error(); }

// The error of a failed open or rename of `path`: a sharing violation is
// another program's open that refuses this access, which the caller may
// wait out. So is access denied to a file that is there and is neither a
// directory nor read-only: Windows answers so for a rename over a file that
// another program has open, in whatever way it shares it.
int open_or_rename_error(const std::wstring& path) {
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION) return kSharedAway;
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    constexpr DWORD kOwnRefusal = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kOwnRefusal) == 0) {
      return kSharedAway;
    }
  }
  return from_windows(code);
}

// Whether `path` names a file that is being deleted but that a holder keeps
// open: Windows refuses it every open and even its attributes, though its
// entry is still listed.
bool being_deleted(const std::string& path) {
  if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_ACCESS_DENIED) {
    return false;
  }
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(wide(path).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

// Marks the open file `h` for deletion, which happens once every handle
// of it is closed: the file held, never whatever bears its name then.
int delete_by_handle(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)
             ? 0
             : last_error();
}

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return o;
}

// The most one ReadFile or WriteFile call moves.
DWORD chunk(std::size_t left) { return left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left); }

// The bytes of a range lock's `length` from `offset` (kToAnyEnd: to the
// end of what a file can hold).
std::uint64_t span_of(std::int64_t offset, std::int64_t length) {
  return length == kToAnyEnd ? ~std::uint64_t{0} - static_cast<std::uint64_t>(offset)
                             : static_cast<std::uint64_t>(length);
}

class OperatingSystem final : public System {
 public:
  bool matches_names_ignoring_case() const override { return true; }
  bool keeps_deleted_names() const override { return true; }
  bool has_flocks() const override { return false; }
  std::int64_t process_id() const override { return GetCurrentProcessId(); }
  // Never asked: the system deletes a dead run's lock file itself.
  bool process_running(std::int64_t) const override { return true; }
  std::string host_name() const override {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
  }

  int look(const std::string& path, Lookup how, Identity* found) override {
    *found = Identity{};
    found->name = path;
    switch (how) {
      case Lookup::fresh:
      case Lookup::kept:
        return look_fresh(path, found);
      case Lookup::entry:
        return look_at_entry(path, found);
      case Lookup::through:
        return look_through(path, found);
      case Lookup::kind: {
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
        found->kind = kind_of(attributes, kNotOrdinary);
        return 0;
      }
    }
    return EINVAL;
  }

  // A search for the exact name (no wildcards can be in a name) returns
  // the entry as it is stored.
  int spell_entry(const std::string& path, std::string* spelt) override {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide(path).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return last_error();
    FindClose(search);
    *spelt = std::string(directory_part(path)) + utf8_of(entry.cFileName);
    return 0;
  }

  int list_directory(const std::string& dir, std::vector<std::string>* names) override {
    const bool ends_in_separator = !dir.empty() && dir.find_last_of("\\/:") == dir.size() - 1;
    const std::string pattern = dir + (ends_in_separator ? "*" : "\\*");
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide(pattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return last_error();
    do names->push_back(utf8_of(entry.cFileName));
    while (FindNextFileW(search, &entry));
    const DWORD code = GetLastError();
    FindClose(search);
    return code == ERROR_NO_MORE_FILES ? 0 : from_windows(code);
  }

  int rename_file(const std::string& from, const std::string& to) override {
    // Written through: the rename is on the disk when the call returns.
    const std::wstring target = wide(to);
    if (MoveFileExW(wide(from).c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    return open_or_rename_error(target);
  }

  int remove_file(const std::string& path, Handle open) override {
    if (open != kNoHandle) return delete_by_handle(handle_of(open));
    return DeleteFileW(wide(path).c_str()) ? 0 : last_error();
  }

  // Kept open with delete access and shared in every way, so that peers
  // may still delete it. The system deletes it once its handle is closed,
  // however the process ends: also one ended by TerminateProcess leaves no
  // lock file behind.
  int create_exclusive(const std::string& path, Handle* handle, Identity* id) override {
    const std::wstring name = wide(path);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const int code = last_error();
      // A directory of that name refuses the creation as access denied.
      if (code == EACCES && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return EEXIST;
      }
      return code;
    }
    *id = Identity{};
    if (const int code = identity_by_handle(h, kNotOrdinary, id); code != 0) {
      delete_by_handle(h);
      CloseHandle(h);
      return code;
    }
    *handle = reinterpret_cast<Handle>(h);
    return 0;
  }

  int create_new(const std::string& path, Handle* handle) override {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    *handle = reinterpret_cast<Handle>(h);
    return 0;
  }

  // In place, a reparse point (a symbolic link, a junction) is opened as
  // itself, not followed, and then refused as no regular file.
  int open(const std::string& path, OpenMode mode, Handle* handle) override {
    if (mode == OpenMode::in_place) {
      HANDLE h = open_shared(path, GENERIC_READ | GENERIC_WRITE,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
      if (h == INVALID_HANDLE_VALUE) return last_error();
      *handle = reinterpret_cast<Handle>(h);
      return 0;
    }
    const DWORD access = mode == OpenMode::read || mode == OpenMode::directory ? GENERIC_READ
                         : mode == OpenMode::read_write ? GENERIC_READ | GENERIC_WRITE
                                                        : GENERIC_READ | GENERIC_WRITE | DELETE;
    HANDLE h =
        open_shared(path, access, mode == OpenMode::directory ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    *handle = reinterpret_cast<Handle>(h);
    return 0;
  }

  int open_regular(const std::string& path, bool writable, Handle* handle,
                   std::int64_t* size) override {
    const DWORD wanted = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const std::wstring name = wide(path);
    HANDLE h = CreateFileW(name.c_str(), wanted, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const int code = open_or_rename_error(name);
      if (code != EACCES) return code;
      // A directory cannot be opened as a file at all.
      const DWORD attributes = GetFileAttributesW(name.c_str());
      return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                 ? EISDIR
                 : code;
    }
    LARGE_INTEGER length;
    int code = 0;
    if (GetFileType(h) != FILE_TYPE_DISK) {
      code = kNotRegular;  // a device (NUL, CON) or a pipe
    } else if (!GetFileSizeEx(h, &length)) {
      code = last_error();
    }
    if (code != 0) {
      CloseHandle(h);
      return code;
    }
    *handle = reinterpret_cast<Handle>(h);
    *size = length.QuadPart;
    return 0;
  }

  // A device or a pipe is no file of a disk, with nothing more to tell.
  int look_at(Handle handle, Identity* found) override {
    const HANDLE h = handle_of(handle);
    *found = Identity{};
    if (GetFileType(h) != FILE_TYPE_DISK) {
      found->kind = EntryKind::other;
      return 0;
    }
    if (const int code = identity_by_handle(h, kNotPlain, found); code != 0) return code;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
      return last_error();
    }
    found->deleted = standard.DeletePending || standard.NumberOfLinks == 0;
    return 0;
  }

  int close(Handle handle) override { return CloseHandle(handle_of(handle)) ? 0 : last_error(); }

  int read_at(Handle handle, std::span<std::uint8_t> block, std::int64_t offset) override {
    return read_whole(block.size(), [&](std::size_t done, std::size_t* n) {
      OVERLAPPED o = at(offset + static_cast<std::int64_t>(done));
      DWORD got = 0;
      if (!ReadFile(handle_of(handle), block.data() + done, chunk(block.size() - done), &got, &o)) {
        return GetLastError() == ERROR_HANDLE_EOF ? kShortRead : last_error();
      }
      *n = got;
      return 0;
    });
  }

  int write_at(Handle handle, std::span<const std::uint8_t> block, std::int64_t offset,
               std::size_t* written) override {
    const auto part = [&](std::size_t done, std::size_t* n) {
      OVERLAPPED o = at(offset + static_cast<std::int64_t>(done));
      DWORD put = 0;
      const int code =
          WriteFile(handle_of(handle), block.data() + done, chunk(block.size() - done), &put, &o)
              ? 0
              : last_error();
      *n = put;
      return code;
    };
    return write_whole(block.size(), part, written);
  }

  int read_some(Handle handle, std::span<char> buffer, std::size_t* got) override {
    DWORD n = 0;
    if (!ReadFile(handle_of(handle), buffer.data(), chunk(buffer.size()), &n, nullptr)) {
      if (GetLastError() != ERROR_HANDLE_EOF) return last_error();
      n = 0;
    }
    *got = n;
    return 0;
  }

  int write_all(Handle handle, std::span<const char> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      DWORD n = 0;
      if (!WriteFile(handle_of(handle), data.data() + done, chunk(data.size() - done), &n,
                     nullptr)) {
        return last_error();
      }
      done += n;
    }
    return 0;
  }

  // Windows knows no file-size limit of the process, and a range inside the
  // file has its clusters unless the file was made sparse on purpose: the
  // caller's undo covers what is left.
  int reserve(Handle, std::int64_t, std::int64_t) override { return 0; }

  int truncate(Handle handle, std::int64_t length) override {
    LARGE_INTEGER end;
    end.QuadPart = length;
    if (!SetFilePointerEx(handle_of(handle), end, nullptr, FILE_BEGIN)) return last_error();
    return SetEndOfFile(handle_of(handle)) ? 0 : last_error();
  }

  int sync(Handle handle) override {
    return FlushFileBuffers(handle_of(handle)) ? 0 : last_error();
  }
  // The rename was written through already.
  int sync_directory_of(const std::string&) override { return 0; }
  // A replacement gets the directory's inherited access rights, as a new
  // file does; the read-only attribute would refuse the write in any case.
  int take_permissions(Handle, const Permissions&) override { return 0; }

  // Region locks as DOS programs know them (SHARE's): a range locked by one
  // handle cannot be read (exclusive) or written (either kind) through any
  // other, the game's included, until it is unlocked or the handle closed.
  // The lock protocol's locks (of its lock file, of the take-over byte) are
  // such locks too. A lock that meets another answers a lock violation, or
  // on a handle opened for overlapped I/O, a pending one.
  int try_range_lock(Handle handle, std::int64_t offset, std::int64_t length,
                     RangeLock kind) override {
    const std::uint64_t span = span_of(offset, length);
    OVERLAPPED o = at(offset);
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (kind == RangeLock::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(handle_of(handle), flags, 0, static_cast<DWORD>(span & 0xFFFFFFFFu),
                   static_cast<DWORD>(span >> 32), &o)) {
      return 0;
    }
    const DWORD code = GetLastError();
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? EBUSY : from_windows(code);
  }

  int release_range_lock(Handle handle, std::int64_t offset, std::int64_t length) override {
    const std::uint64_t span = span_of(offset, length);
    OVERLAPPED o = at(offset);
    return UnlockFileEx(handle_of(handle), 0, static_cast<DWORD>(span & 0xFFFFFFFFu),
                        static_cast<DWORD>(span >> 32), &o)
               ? 0
               : last_error();
  }

  // A region lock cannot be asked for without taking it.
  bool record_locked_by_another(Handle) override { return false; }
  int try_flock(Handle) override { return ENOTSUP; }
  void release_flock(Handle) override {}

  std::string file_system_kind(const std::string&) override { return {}; }

  std::int64_t now_ms() override { return static_cast<std::int64_t>(GetTickCount64()); }

  // A Ctrl-C ends a wait for another party at once.
  bool pause(int ms, Pause how) override {
    if (how == Pause::unless_ending) return pause_unless_ending(ms);
    if (how == Pause::whole) {
      Sleep(static_cast<DWORD>(ms));
    } else {
      pause_for_others(ms);
    }
    return true;
  }
  void wait_while_there(const std::string&, int ms) override { pause_for_others(ms); }

 private:
  // The system matches the name without regard to case itself; opening it
  // asks a file server rather than a cache of its attributes. A name
  // refused even its attributes may be on a file being deleted.
  static int look_fresh(const std::string& path, Identity* found) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const int code = last_error();
      if (!being_deleted(path)) return code;
      found->deleted = true;
      return 0;
    }
    if ((attributes & kNotOrdinary) != 0) {
      found->kind = kind_of(attributes, kNotOrdinary);
      return 0;
    }
    const std::string name = found->name;
    const int code = identity_by_name(path, 0, FILE_FLAG_BACKUP_SEMANTICS, kNotOrdinary, found);
    found->name = name;
    return code;
  }

  // The name itself is looked at, not what a reparse point leads to; which
  // file it is comes from a handle that asks for no access to its content.
  static int look_at_entry(const std::string& path, Identity* found) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if ((attributes & kNotPlain) != 0) {
      found->kind = kind_of(attributes, kNotPlain);
      found->symbolic_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      return 0;
    }
    const std::string name = found->name;
    const int code = identity_by_name(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT,
                                      kNotPlain, found);
    found->name = name;
    return code;
  }

  // The system matches the name ignoring case; its directory entry gives the
  // name as it is spelt there, and the open file its volume and index.
  static int look_through(const std::string& path, Identity* found) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide(path).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return last_error();
    FindClose(search);
    const std::string name = std::string(directory_part(path)) + utf8_of(entry.cFileName);
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const int code = identity_by_name(path, 0, FILE_FLAG_BACKUP_SEMANTICS,
                                      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE, found);
    if (code != 0) *found = Identity{};
    found->name = name;
    found->symbolic_link = link;
    return code != 0 && !link ? code : 0;
  }
};

}  // namespace

System& operating_system() {
  static OperatingSystem system;
  return system;
}

}  // namespace platform
