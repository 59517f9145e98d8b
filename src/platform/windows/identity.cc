/*
 * Finds which file a path leads to in two steps, a directory search for the name and link mark,
 * then an open handle for the rest; if the second fails, `found` keeps what the first gave.
 */
#include "platform/identity.h"

#include <windows.h>

#include <cerrno>

#include "platform/path.h"
#include "platform/windows/system_error.h"

namespace platform {

// The system matches the name ignoring case; its directory entry gives the
// name as it is spelt there, and the open file its volume and index.
int identify_file(const std::string& path, FileIdentity* found) {
  *found = FileIdentity{};
  found->name = path;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return last_error();
  FindClose(search);
  // The entry holds only the last component, so the caller's directory part goes back in front.
  found->name = std::string(directory_part(path)) + entry.cFileName;
  found->symbolic_link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // This open follows a link, so the fields below describe its target; backup semantics lets a
  // directory open too, which then counts as not regular.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  // Taken before CloseHandle, which may overwrite the last error.
  const int code = known ? 0 : last_error();
  CloseHandle(h);
  if (!known) return code;
  // High 1 and low 5 give 4294967301; the cast must precede the 32-bit shift.
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  found->device = info.dwVolumeSerialNumber;
  found->index = join(info.nFileIndexHigh, info.nFileIndexLow);
  found->links = info.nNumberOfLinks;
  found->size = static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow));
  found->regular =
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return 0;
}

}  // namespace platform
