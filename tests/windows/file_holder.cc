// Another program's hold of a file, for the Windows build's tests
// (platform_test.cc) and tools/test-windows.sh: started beside them, it
// holds what its arguments say the way another program may.
//   hold                          takes the lock of other.dat and waits to be killed
//   hold-range FILE OFFSET LENGTH shared|exclusive
//                                 locks that range of FILE, says so by creating
//                                 FILE.held, and holds it until FILE.release exists
//   keep-open FILE SECONDS no-delete|read
//                                 opens FILE, or creates it, and keeps it open for
//                                 SECONDS, sharing reading and writing but no
//                                 deleting (as a shell's redirection into it does)
//                                 or reading only (deny-write)

#include <windows.h>

#include <string>

#include "lock/lock_file.h"
#include "lock/lock_style.h"
#include "platform/file.h"
#include "platform/system.h"

namespace {

void make_file(const std::string& name, const std::string& bytes) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

bool exists(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int hold() {
  platform::System& system = platform::operating_system();
  make_file("other.dat", "records");
  HeldLock held;
  if (take_lock(system, lock_style(system, "."), "other.dat", &held).code != 0) return 1;
  Sleep(60000);
  return 2;
}

int hold_range(char** argv) {
  using platform::File;
  File file(platform::operating_system());
  if (file.open_existing(argv[2], File::Access::read_write) != 0) return 2;
  const File::Lock kind =
      std::string(argv[5]) == "shared" ? File::Lock::shared : File::Lock::exclusive;
  if (file.try_range_lock(std::stoll(argv[3]), std::stoll(argv[4]), kind) != 0) return 3;
  make_file(std::string(argv[2]) + ".held", "");
  while (!exists(std::string(argv[2]) + ".release")) Sleep(5);
  return 0;
}

int keep_open(char** argv) {
  const DWORD sharing =
      std::string(argv[4]) == "read" ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = CreateFileA(argv[2], GENERIC_READ, sharing, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 2;
  Sleep(static_cast<DWORD>(std::stoi(argv[3]) * 1000));
  CloseHandle(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 2 && mode == "hold") return hold();
  if (argc == 6 && mode == "hold-range") return hold_range(argv);
  if (argc == 5 && mode == "keep-open") return keep_open(argv);
  return 64;
}
