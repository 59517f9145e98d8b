#include "platform/file.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/own_errors.h"
#include "platform/replace_steps.h"
#include "platform/whole_transfer.h"
#include "platform/windows/file_calls.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace platform {

int from_windows(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return kWindowsError + static_cast<int>(code);
  }
}

int last_error() { return from_windows(GetLastError()); }

std::string error_text(int code) {
  // A sharing violation in the system's own words, as any other of its errors.
  if (code == kSharedAway) code = kWindowsError + ERROR_SHARING_VIOLATION;
  if (const char* own = own_error_text(code)) return own;
  if (code < kWindowsError) return std::strerror(code);
  // In UTF-8, as the program's names are, whatever the system's language.
  wchar_t text[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code - kWindowsError), 0, text, 512, nullptr);
  // The system's sentences end in a full stop and a line end; the
  // program's messages end in neither.
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.')) --n;
  if (n == 0) return "Windows error " + std::to_string(code - kWindowsError);
  return utf8_of({text, n});
}

namespace {

// What makes a name no plain file: a directory, a reparse point (a
// symbolic link, a junction), a device.
constexpr DWORD kNotPlain =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

Identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, info.nNumberOfLinks};
}

// Every file is shared for reading, writing and deleting, as the other
// nodes' programs expect, and used in binary mode: the text files carry
// their CR LF line ends in their bytes already.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

HANDLE handle_of(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return o;
}

// The most one ReadFile or WriteFile call moves.
DWORD chunk(std::size_t left) { return left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left); }

}  // namespace

int open_regular_file(const std::string& path, bool writable, Handle* handle, std::int64_t* size) {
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

// A reparse point (a symbolic link, a junction) is opened as itself, not
// followed, and then refused as no regular file.
int open_file_in_place(const std::string& path, Handle* handle) {
  HANDLE h =
      CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  *handle = reinterpret_cast<Handle>(h);
  return 0;
}

int check_file_in_place(Handle handle, const Identity& looked, std::int64_t* size) {
  const HANDLE h = handle_of(handle);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK) return kNotRegular;
  if (!GetFileInformationByHandle(h, &info)) return last_error();
  if ((info.dwFileAttributes & kNotPlain) != 0) return kNotRegular;
  // No name left: another file was renamed over it.
  const Identity now = identity_of(info);
  if (now.volume != looked.volume || now.file != looked.file || now.links == 0) return kChanged;
  if (now.links != 1) return kLinked;
  *size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return 0;
}

int create_new_file(const std::string& path, Handle* handle) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  *handle = reinterpret_cast<Handle>(h);
  return 0;
}

int read_file_at(Handle handle, std::span<std::uint8_t> block, std::int64_t offset) {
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

int write_file_at(Handle handle, std::span<const std::uint8_t> block, std::int64_t offset,
                  std::size_t* written) {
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

// Region locks as DOS programs know them (SHARE's): a range locked by one
// handle cannot be read (exclusive) or written (either kind) through any
// other, the game's included, until it is unlocked or the handle closed.
// The lock protocol's locks (of its lock file, of the take-over byte) are
// such locks too. A lock that meets another answers a lock violation, or
// on a handle opened for overlapped I/O, a pending one.
int lock_file_range(Handle handle, std::int64_t offset, std::int64_t length, RangeLock kind) {
  const std::uint64_t span = length == kToAnyEnd
                                 ? ~std::uint64_t{0} - static_cast<std::uint64_t>(offset)
                                 : static_cast<std::uint64_t>(length);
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

int unlock_file_range(Handle handle, std::int64_t offset, std::int64_t length) {
  const std::uint64_t span = length == kToAnyEnd
                                 ? ~std::uint64_t{0} - static_cast<std::uint64_t>(offset)
                                 : static_cast<std::uint64_t>(length);
  OVERLAPPED o = at(offset);
  return UnlockFileEx(handle_of(handle), 0, static_cast<DWORD>(span & 0xFFFFFFFFu),
                      static_cast<DWORD>(span >> 32), &o)
             ? 0
             : last_error();
}

int truncate_file(Handle handle, std::int64_t length) {
  LARGE_INTEGER end;
  end.QuadPart = length;
  if (!SetFilePointerEx(handle_of(handle), end, nullptr, FILE_BEGIN)) return last_error();
  return SetEndOfFile(handle_of(handle)) ? 0 : last_error();
}

int read_file_some(Handle handle, std::span<char> buffer, std::size_t* got) {
  DWORD n = 0;
  if (!ReadFile(handle_of(handle), buffer.data(), chunk(buffer.size()), &n, nullptr)) {
    if (GetLastError() != ERROR_HANDLE_EOF) return last_error();
    n = 0;
  }
  *got = n;
  return 0;
}

int write_file_all(Handle handle, std::span<const char> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!WriteFile(handle_of(handle), data.data() + done, chunk(data.size() - done), &n, nullptr)) {
      return last_error();
    }
    done += n;
  }
  return 0;
}

int sync_file(Handle handle) { return FlushFileBuffers(handle_of(handle)) ? 0 : last_error(); }

int close_file(Handle handle) { return CloseHandle(handle_of(handle)) ? 0 : last_error(); }

// The name itself is looked at, not what a reparse point leads to; which
// file it is comes from a handle that asks for no access to its content.
// Of the permissions nothing is kept (see take_permissions): `known` says
// that a regular file is there, which may then be written in place.
int check_replaceable(const std::string& path, Permissions* existing, Identity* identity) {
  *existing = Permissions{};
  *identity = Identity{};
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const int code = last_error();
    return code == ENOENT ? 0 : code;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  if ((attributes & kNotPlain) != 0) return kNotRegular;
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(h, &info);
  const int code = known ? 0 : last_error();
  CloseHandle(h);
  if (code != 0) return code;
  if ((info.dwFileAttributes & kNotPlain) != 0) return kNotRegular;
  existing->known = true;
  *identity = identity_of(info);
  return 0;
}

int rename_file(const std::string& from, const std::string& to) {
  // Written through: the rename is on the disk when the call returns.
  const std::wstring target = wide(to);
  if (MoveFileExW(wide(from).c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return open_or_rename_error(target);
}

int remove_file(const std::string& path) {
  return DeleteFileW(wide(path).c_str()) ? 0 : last_error();
}

std::string temporary_name(const std::string& path, unsigned attempt) {
  std::string name = path + ".tmp" + std::to_string(GetCurrentProcessId());
  if (attempt > 0) {
    name += '.';  // not "." + ...: GCC 12 warns about that falsely at -O3
    name += std::to_string(attempt);
  }
  return name;
}

}  // namespace platform
