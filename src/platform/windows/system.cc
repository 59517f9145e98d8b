#include "platform/system.h"

#include <windows.h>

#include "platform/path.h"
#include "platform/signals.h"
#include "platform/windows/file_calls.h"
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

// Between 1601, where FILETIME counts from, and 1970, in 100 ns steps.
constexpr std::int64_t kEpochDifference = 116444736000000000;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// The identity of the open file `h`: volume, file index, size and time of
// the last write, and whether it is an ordinary file.
int identity_by_handle(HANDLE h, FileId* id, bool* ordinary = nullptr) {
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

// Opens an existing file with `access`, sharing everything, so that no
// holder or peer is ever refused its own open or delete.
HANDLE open_shared(const std::string& path, DWORD access, DWORD flags = 0) {
  return CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The error of a failed open: a sharing violation is another process's
// open that refuses this one.
int open_error() { return GetLastError() == ERROR_SHARING_VIOLATION ? EBUSY : last_error(); }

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

class OperatingSystem final : public System {
 public:
  // The system matches the name without regard to case itself; opening it
  // asks a file server rather than a cache of its attributes.
  int identify(const std::string& path, FileId* id) override {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const int code = last_error();
      if (!being_deleted(path)) return code;
      *id = FileId{};
      return 0;
    }
    if ((attributes & kNotOrdinary) != 0) return ENOENT;
    // No access asked for: the file's attributes only, whoever has it open.
    HANDLE h = open_shared(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    bool ordinary = false;
    const int code = identity_by_handle(h, id, &ordinary);
    CloseHandle(h);
    return code != 0 ? code : ordinary ? 0 : ENOENT;
  }

  // The system matches the name ignoring case; its directory entry gives the
  // name as it is spelt there, and the open file its volume and index.
  int look_at_name(const std::string& path, FileIdentity* found) override {
    *found = FileIdentity{};
    found->name = path;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide(path).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return last_error();
    FindClose(search);
    found->name = std::string(directory_part(path)) + utf8_of(entry.cFileName);
    found->symbolic_link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // No access asked for: the file's attributes only, whoever has it open.
    HANDLE h = open_shared(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return found->symbolic_link ? 0 : last_error();
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    const int code = known ? 0 : last_error();
    CloseHandle(h);
    if (!known) return code;
    const auto join = [](DWORD high, DWORD low) {
      return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    found->file = Identity{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                           info.nNumberOfLinks};
    found->size = static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow));
    found->regular =
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return 0;
  }

  EntryKind entry_kind(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::none;
    return (attributes & kNotOrdinary) == 0 ? EntryKind::ordinary : EntryKind::other;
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

  bool matches_names_ignoring_case() const override { return true; }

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
  bool keeps_deleted_names() const override { return true; }
  bool has_flocks() const override { return false; }

  // Kept open with delete access and shared in every way, so that peers
  // may still delete it. The system deletes it once its handle is closed,
  // however the process ends: also one ended by TerminateProcess leaves no
  // lock file behind.
  int create_exclusive(const std::string& path, Handle* handle, FileId* id) override {
    HANDLE h =
        CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const int code = last_error();
      // A directory of that name refuses the creation as access denied.
      if (code == EACCES && entry_kind(path) != EntryKind::none) return EEXIST;
      return code;
    }
    if (const int code = identity_by_handle(h, id); code != 0) {
      delete_by_handle(h);
      CloseHandle(h);
      return code;
    }
    *handle = reinterpret_cast<Handle>(h);
    return 0;
  }

  int open(const std::string& path, OpenMode mode, Handle* handle) override {
    const DWORD access = mode == OpenMode::read || mode == OpenMode::directory ? GENERIC_READ
                         : mode == OpenMode::read_write ? GENERIC_READ | GENERIC_WRITE
                                                        : GENERIC_READ | GENERIC_WRITE | DELETE;
    HANDLE h =
        open_shared(path, access, mode == OpenMode::directory ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    *handle = reinterpret_cast<Handle>(h);
    return 0;
  }

  int identity_of(Handle handle, FileId* id, bool* deleted) override {
    if (const int code = identity_by_handle(handle_of(handle), id); code != 0) return code;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(handle_of(handle), FileStandardInfo, &standard,
                                      sizeof standard)) {
      return last_error();
    }
    *deleted = standard.DeletePending || standard.NumberOfLinks == 0;
    return 0;
  }

  void close(Handle handle) override { CloseHandle(handle_of(handle)); }

  int open_regular(const std::string& path, bool writable, Handle* handle,
                   std::int64_t* size) override {
    return open_regular_file(path, writable, handle, size);
  }
  int read_at(Handle handle, std::span<std::uint8_t> block, std::int64_t offset) override {
    return read_file_at(handle, block, offset);
  }
  int write_at(Handle handle, std::span<const std::uint8_t> block, std::int64_t offset,
               std::size_t* written) override {
    return write_file_at(handle, block, offset, written);
  }
  int read_some(Handle handle, std::span<char> buffer, std::size_t* got) override {
    return read_file_some(handle, buffer, got);
  }
  // Windows knows no file-size limit of the process, and a range inside the
  // file has its clusters unless the file was made sparse on purpose: the
  // caller's undo covers what is left.
  int reserve(Handle, std::int64_t, std::int64_t) override { return 0; }
  int truncate(Handle handle, std::int64_t length) override {
    return truncate_file(handle, length);
  }
  int sync(Handle handle) override { return sync_file(handle); }
  int close_reporting(Handle handle) override { return close_file(handle); }

  int check_replaceable(const std::string& path, Permissions* existing,
                        Identity* identity) override {
    return platform::check_replaceable(path, existing, identity);
  }
  int create_new(const std::string& path, Handle* handle) override {
    return create_new_file(path, handle);
  }
  int open_in_place(const std::string& path, Handle* handle) override {
    return open_file_in_place(path, handle);
  }
  int check_in_place(Handle handle, const Identity& looked, std::int64_t* size) override {
    return check_file_in_place(handle, looked, size);
  }
  // A replacement gets the directory's inherited access rights, as a new
  // file does; the read-only attribute would refuse the write in any case.
  int take_permissions(Handle, const Permissions&) override { return 0; }
  int write_all(Handle handle, std::span<const char> data) override {
    return write_file_all(handle, data);
  }
  int rename_file(const std::string& from, const std::string& to) override {
    return platform::rename_file(from, to);
  }
  // The rename was written through already.
  int sync_directory_of(const std::string&) override { return 0; }
  int remove_file(const std::string& path) override { return platform::remove_file(path); }

  int try_range_lock(Handle handle, std::int64_t offset, std::int64_t length,
                     RangeLock kind) override {
    return lock_file_range(handle, offset, length, kind);
  }

  int release_range_lock(Handle handle, std::int64_t offset, std::int64_t length) override {
    return unlock_file_range(handle, offset, length);
  }

  // A region lock cannot be asked for without taking it.
  bool record_locked_by_another(Handle) override { return false; }

  int try_flock(Handle) override { return ENOTSUP; }
  void release_flock(Handle) override {}

  int remove_if_same(const std::string& path, const FileId& id, bool unchanged,
                     Handle* open) override {
    FileId named;
    // A name refused even its attributes is on a file being deleted.
    if (const int code = identify(path, &named); code != 0) {
      return code == ENOENT || code == EACCES ? ESTALE : code;
    }
    if (unchanged ? !(named == id) : !named.same_file(id)) return ESTALE;
    HANDLE h = handle_of(*open);
    if (*open == kNoHandle) {
      h = open_shared(path, GENERIC_READ | GENERIC_WRITE | DELETE);
      if (h == INVALID_HANDLE_VALUE) {
        const int code = open_error();
        return code == ENOENT ? ESTALE : code;
      }
      FileId opened;
      if (const int code = identity_by_handle(h, &opened); code != 0 || !opened.same_file(id)) {
        CloseHandle(h);
        return code != 0 ? code : ESTALE;
      }
    }
    const int code = delete_by_handle(h);
    CloseHandle(h);
    *open = kNoHandle;
    return code;
  }

  std::string file_system_kind(const std::string&) override { return {}; }

  std::int64_t now_ms() override { return static_cast<std::int64_t>(GetTickCount64()); }

  // A Ctrl-C ends a wait for another party at once.
  void pause_ms(int ms) override { pause_for_others(ms); }
  bool pause_unless_ending(int ms) override { return platform::pause_unless_ending(ms); }
  void wait_while_there(const std::string&, int ms) override { pause_for_others(ms); }
};

}  // namespace

System& operating_system() {
  static OperatingSystem system;
  return system;
}

}  // namespace platform
