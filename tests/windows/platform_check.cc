// Checks of the Windows side of the platform layer against the real file
// system, for what the end-to-end table cannot show: which entries count
// as a lock file, exclusive creation, taking over a lock file, names that
// differ in case, positioned reads and writes, and the directory argument's
// backslash. Built with the Windows build only (GoogleTest is not there) and
// run under wine by tools/test-windows.sh in an empty scratch directory.

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "lock/lordlock.h"
#include "platform/disk.h"
#include "platform/file.h"

namespace {

// Runs four groups of checks one after another on files they make in the current directory, and
// turns the results into an exit code. A check that fails prints a line and adds to one shared
// count, and the run goes on, so a single run shows the failures of all groups. Within a group the
// order matters: later checks work on the files, locks and FileId that earlier steps left. The
// files are made and tested for with direct Windows calls, so that the platform layer is judged by
// something other than itself.
int failures = 0;

// Silent on success. `detail` is built by the caller whether or not the check fails.
void check(bool ok, const char* what, const std::string& detail = "") {
  if (ok) return;
  ++failures;
  std::printf("FAILED: %s %s\n", what, detail.c_str());
}

// Sets the attributes to normal first, because CREATE_ALWAYS is refused on an existing read-only,
// hidden or system file, such as one an earlier run left; where the name is missing that call
// fails harmlessly. The wanted attributes go on last, after the bytes are written and the handle
// is closed.
void make_file(const std::string& name, const std::string& bytes, DWORD attributes = 0) {
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
  if (attributes != 0) SetFileAttributesA(name.c_str(), attributes);
}

// True for directories and for hidden or system files too, unlike look(), so it can show that an
// entry look() reports as ENOENT is still there.
bool exists(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Keeps only the code; taking_over_a_lock_file() calls the disk itself because it needs the id.
int look(const std::string& name) {
  std::string found;
  platform::FileId id;
  return platform::system_disk().look(name, &found, &id);
}

void which_entries_count_as_a_lock() {
  platform::Disk& disk = platform::system_disk();
  make_file("plain.X", "");
  make_file("readonly.X", "", FILE_ATTRIBUTE_READONLY);
  make_file("archived.X", "", FILE_ATTRIBUTE_ARCHIVE);
  CreateDirectoryA("dir.X", nullptr);
  check(look("plain.X") == 0, "an ordinary file counts");
  check(look("PLAIN.x") == 0, "whatever the case of its name");
  check(look("readonly.X") == 0, "a read-only file counts");
  check(look("archived.X") == 0, "an archived file counts");
  check(look("dir.X") == ENOENT, "a directory does not count");
  check(look("missing.X") == ENOENT, "a missing file does not count");
  // Windows has separate errors for a missing file and a missing directory on the way to it; both
  // must arrive as ENOENT.
  check(look("nowhere\\missing.X") == ENOENT, "nor one in a missing directory");

  // Where the file system keeps no such marks (wine's on some Linux
  // file systems), these two cannot be tried.
  make_file("hidden.X", "", FILE_ATTRIBUTE_HIDDEN);
  make_file("system.X", "", FILE_ATTRIBUTE_SYSTEM);
  // Reads the mark back from the file instead of relying on the request, as a file system may drop
  // it without an error.
  if ((GetFileAttributesA("hidden.X") & FILE_ATTRIBUTE_HIDDEN) != 0) {
    check(look("hidden.X") == ENOENT, "a hidden file does not count");
  } else {
    std::printf("skipped: the file system keeps no hidden mark\n");
  }
  if ((GetFileAttributesA("system.X") & FILE_ATTRIBUTE_SYSTEM) != 0) {
    check(look("system.X") == ENOENT, "a system file does not count");
  } else {
    std::printf("skipped: the file system keeps no system mark\n");
  }

  // new.X made here is what the next two checks collide with, until the remove below.
  check(disk.create_exclusive("new.X") == 0, "exclusive creation of a new file");
  check(disk.create_exclusive("new.X") == EEXIST, "exclusive creation of an existing one");
  check(disk.create_exclusive("NEW.x") == EEXIST, "under another case");
  check(disk.create_exclusive("dir.X") == EEXIST, "exclusive creation over a directory");
  // The same directory gives ENOENT from look() but 0 here: it is no lock, yet it blocks the
  // creation of one.
  check(disk.occupied("dir.X") == 0, "a directory is in the way");
  check(disk.occupied("missing.X") == ENOENT, "nothing is in the way");
  check(disk.remove("new.X") == 0 && !exists("new.X"), "remove");
  check(disk.remove("dir.X") != 0 && exists("dir.X"), "remove leaves a directory");
}

void taking_over_a_lock_file() {
  platform::Disk& disk = platform::system_disk();
  std::string name;
  platform::FileId id;
  make_file("stale.X", "left");
  check(disk.look("stale.X", &name, &id) == 0, "look at a stale lock");
  check(disk.remove_if_same("stale.X", id) == 0 && !exists("stale.X"), "remove the same file");

  make_file("stale.X", "left");
  disk.look("stale.X", &name, &id);
  // Lets the clock move on, so the rewritten file differs from the one looked at in its time as
  // well as its length (4 bytes, then 14), even though the name is the same.
  Sleep(20);
  make_file("stale.X", "a newer holder");
  check(disk.remove_if_same("stale.X", id) == ESTALE, "a changed file is not removed");
  check(exists("stale.X"), "and stays in place");
  // `id` still belongs to the old stale.X. A name with nothing behind it gives ESTALE, not ENOENT,
  // the same answer as for a changed file.
  check(disk.remove_if_same("gone.X", id) == ESTALE, "a vanished file");

  make_file("fixed.X", "", FILE_ATTRIBUTE_READONLY);
  disk.look("fixed.X", &name, &id);
  // Here the id does match; it is Windows that refuses to delete a read-only file.
  check(disk.remove_if_same("fixed.X", id) == EACCES, "a read-only lock file cannot be removed");
  check(exists("fixed.X"), "and stays in place");

  // The whole convention: a lock file left behind costs its three seconds.
  make_file("data.daX", "");
  const ULONGLONG start = GetTickCount64();
  check(get_access_hard(disk, "data.dat") == 0, "take over a left-behind lock");
  const ULONGLONG waited = GetTickCount64() - start;
  // The lower bound lies 100 ms under three seconds to allow for the coarse tick count; the upper
  // one leaves room for a slow machine.
  check(waited >= 2900 && waited < 30000, "after about three seconds",
        std::to_string(waited) + " ms");
  check(unlock_file(disk, "data.dat") == 0 && !exists("data.daX"), "release it");
}

void file_access() {
  using platform::File;
  make_file("PLAYER.DAT", std::string(10, 'a'));
  File file;
  check(file.open_existing("player.dat", File::Access::read_write) == 0, "open by another case");
  check(file.size() == 10, "its size");
  const std::uint8_t block[3] = {'x', 'y', 'z'};
  // The ten bytes become aaaaxyzaaa.
  check(file.write_at(block, 4) == 0, "write at an offset");
  std::uint8_t back[3] = {};
  check(file.read_at(back, 4) == 0 && back[0] == 'x' && back[2] == 'z', "read it back");
  std::uint8_t past[4];
  // Four bytes are asked for at offset 8 of 10, and only two are left: a partial read is reported
  // as an error, not as success.
  check(file.read_at(past, 8) == platform::kShortRead, "a read past the end");
  check(file.sync() == 0, "sync");
  check(file.close() == 0, "close");

  File dir;
  CreateDirectoryA("lord", nullptr);
  check(dir.open_existing("lord", File::Access::read) == EISDIR,
        "a directory is no file to open, as on POSIX");
  File none;
  // The directory lord exists by now, so only the file itself is missing.
  check(none.open_existing("lord\\player.dat", File::Access::read) == ENOENT, "a missing file");

  // A file that another program holds without sharing: the system's own
  // words, as one line without its full stop.
  HANDLE held = CreateFileA("held.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  File busy;
  // Share mode 0 also binds further opens by the same process, so this program can play the other
  // one.
  const int code = busy.open_existing("held.dat", File::Access::read);
  const std::string text = platform::error_text(code);
  // Windows ends its message texts with a full stop and a line break, which must be gone. The test
  // for an empty text has to come before back(), which is undefined on an empty string.
  check(code != 0 && !text.empty() && text.find_first_of("\r\n") == std::string::npos &&
            text.back() != '.',
        "a file held by another program", text);
  CloseHandle(held);

  make_file("target", "old");
  make_file("source", "new");
  check(platform::rename_file("source", "target") == 0, "rename over an existing file");
  File target;
  target.open_existing("target", File::Access::read);
  check(target.size() == 3 && !exists("source"), "the new file is in place");
}

// Only a backslash counts as a finished ending: "lord/" still gets one. "C:" becomes "C:\", the
// drive's root instead of its current directory, and an empty argument stays empty, since a lone
// backslash would mean the root.
void directory_argument() {
  const struct {
    const char* given;
    const char* used;
  } cases[] = {
      {"lord", "lord\\"}, {"lord\\", "lord\\"}, {"lord/", "lord/\\"}, {"C:", "C:\\"}, {"", ""},
  };
  for (const auto& c : cases) {
    const char* argv[] = {"heroform", "R", "1", "0", c.given};
    const Invocation job = parse_command_line(argv);
    check(job.dir == c.used, "directory argument", std::string(c.given) + " -> " + job.dir);
  }
}

}  // namespace

// Exits with 1 for one failure or many. Skipped checks do not count as failures, so "all passed"
// can follow a "skipped" line.
int main() {
  which_entries_count_as_a_lock();
  taking_over_a_lock_file();
  file_access();
  directory_argument();
  if (failures == 0) std::printf("platform_check: all passed\n");
  return failures == 0 ? 0 : 1;
}
