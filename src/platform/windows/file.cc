#include "platform/file.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/own_errors.h"
#include "platform/replace_steps.h"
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

std::string temporary_name(const std::string& path, unsigned attempt) {
  std::string name = path + ".tmp" + std::to_string(GetCurrentProcessId());
  if (attempt > 0) {
    name += '.';  // not "." + ...: GCC 12 warns about that falsely at -O3
    name += std::to_string(attempt);
  }
  return name;
}

}  // namespace platform
