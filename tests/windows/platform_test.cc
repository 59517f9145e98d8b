// Tests of the Windows side of the platform layer against the real file
// system, for what the end-to-end table cannot show: which entries count
// as a lock file, exclusive creation, the release of only the lock file
// held, taking over a lock file (never a live one, also not one of another
// process), names that differ in case, positioned reads and writes, region
// locks against another process, the opening of a file to be written in
// place, the directory argument's backslash, and whole runs of heroform.exe
// while another program holds a file (the text file in each way of
// sharing it among them) or while other runs use the same text file.
// Built with the Windows build only, and run under wine by
// tools/test-windows.sh in an empty scratch directory, with heroform.exe
// and file_holder.exe beside it.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "lock/lock_file.h"
#include "lock/lock_style.h"
#include "lock/take_over.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/looks.h"
#include "platform/system.h"
#include "platform/windows/system_error.h"
#include "record/player_record.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace {

// The path of `program`, which the build puts beside this one.
std::string beside(const std::string& program) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string path = self;
  return path.substr(0, path.find_last_of('\\') + 1) + program;
}

// The command line that starts `program`, beside this one, with `args`.
std::string command_of(const std::string& program, const std::string& args) {
  std::string command = "\"";
  command += beside(program);
  command += "\" ";
  command += args;
  return command;
}

void make_file(const std::string& name, const std::string& bytes, DWORD attributes = 0) {
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
  if (attributes != 0) SetFileAttributesA(name.c_str(), attributes);
}

bool exists(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

platform::System& system = platform::operating_system();
const LockStyle style = lock_style(system, ".");

int look(const std::string& name) { return platform::look_as_dos(system, name).code; }

platform::Identity id_of(const std::string& name) { return platform::look_as_dos(system, name).id; }

// An exclusive creation of `name`, given back at once: its code.
int create(const std::string& name) {
  platform::Handle handle;
  platform::Identity id;
  const int code = system.create_exclusive(name, &handle, &id);
  if (code == 0) system.close(handle);
  return code;
}

TEST(WindowsPlatform, WhichEntriesCountAsALock) {
  make_file("plain.X", "");
  make_file("readonly.X", "", FILE_ATTRIBUTE_READONLY);
  make_file("archived.X", "", FILE_ATTRIBUTE_ARCHIVE);
  CreateDirectoryA("dir.X", nullptr);
  EXPECT_TRUE(look("plain.X") == 0) << "an ordinary file counts";
  EXPECT_TRUE(look("PLAIN.x") == 0) << "whatever the case of its name";
  EXPECT_TRUE(look("readonly.X") == 0) << "a read-only file counts";
  EXPECT_TRUE(look("archived.X") == 0) << "an archived file counts";
  EXPECT_TRUE(look("dir.X") == ENOENT) << "a directory does not count";
  EXPECT_TRUE(look("missing.X") == ENOENT) << "a missing file does not count";
  EXPECT_TRUE(look("nowhere\\missing.X") == ENOENT) << "nor one in a missing directory";

  // Where the file system keeps no such marks (wine's on some Linux
  // file systems), these two cannot be tried.
  make_file("hidden.X", "", FILE_ATTRIBUTE_HIDDEN);
  make_file("system.X", "", FILE_ATTRIBUTE_SYSTEM);
  if ((GetFileAttributesA("hidden.X") & FILE_ATTRIBUTE_HIDDEN) != 0) {
    EXPECT_TRUE(look("hidden.X") == ENOENT) << "a hidden file does not count";
  } else {
    std::printf("skipped: the file system keeps no hidden mark\n");
  }
  if ((GetFileAttributesA("system.X") & FILE_ATTRIBUTE_SYSTEM) != 0) {
    EXPECT_TRUE(look("system.X") == ENOENT) << "a system file does not count";
  } else {
    std::printf("skipped: the file system keeps no system mark\n");
  }

  // The lock file of "new.Y" is "new.X".
  HeldLock held;
  EXPECT_TRUE(take_lock(system, style, "new.Y", &held).code == 0)
      << "exclusive creation of a new file";
  EXPECT_TRUE(held.proof_error == 0) << "locked as proof of life"
                                     << ": " << std::to_string(held.proof_error);
  EXPECT_TRUE(create("new.X") == EEXIST) << "exclusive creation of an existing one";
  EXPECT_TRUE(create("NEW.x") == EEXIST) << "under another case";
  EXPECT_TRUE(create("dir.X") == EEXIST) << "exclusive creation over a directory";
  EXPECT_TRUE(platform::entry_kind(system, "dir.X") != platform::EntryKind::none)
      << "a directory is in the way";
  EXPECT_TRUE(platform::entry_kind(system, "missing.X") == platform::EntryKind::none)
      << "nothing is in the way";
  EXPECT_TRUE(still_held(system, style, "new.Y", held) == 0) << "a lock file still held";
  EXPECT_TRUE(release_lock(system, "new.Y", held) == 0 && !exists("new.X")) << "release";
}

// The release deletes only the file it holds: not another party's lock
// made under the name meanwhile, and a peer may still delete a held lock.
TEST(WindowsPlatform, TheReleaseDeletesOnlyItsOwnLock) {
  HeldLock held;
  EXPECT_TRUE(take_lock(system, style, "mine.Y", &held).code == 0) << "a lock to lose";
  EXPECT_TRUE(MoveFileExA("mine.X", "aside.X", 0) != 0) << "moved aside while held";
  make_file("mine.X", "another party's");
  EXPECT_TRUE(still_held(system, style, "mine.Y", held) == ESTALE) << "another's file is not ours";
  EXPECT_TRUE(release_lock(system, "mine.Y", held) == ESTALE && exists("mine.X"))
      << "and survives the release";
  DeleteFileA("aside.X");
  DeleteFileA("mine.X");

  EXPECT_TRUE(take_lock(system, style, "shared.Y", &held).code == 0)
      << "a lock to be deleted by a peer";
  EXPECT_TRUE(DeleteFileA("shared.X") != 0) << "a peer may delete a held lock file";
  if (still_held(system, style, "shared.Y", held) == 0) {
    // Windows marks the file as being deleted for every handle (or, from
    // Windows 10 on, removes the name at once); wine removes it only at
    // the last close and tells the holder nothing meanwhile.
    std::printf("skipped: the system shows a holder no deletion of its file before it closes it\n");
    release_lock(system, "shared.Y", held);
  } else {
    EXPECT_TRUE(release_lock(system, "shared.Y", held) == ESTALE)
        << "a deleted lock is no longer held";
  }
  EXPECT_FALSE(exists("shared.X")) << "gone once its holder closed it";
}

TEST(WindowsPlatform, TakingOverALockFile) {
  make_file("data.dat", "records");
  make_file("stale.X", "left");
  EXPECT_TRUE(look("stale.X") == 0) << "look at a stale lock";
  platform::Identity id = id_of("stale.X");
  EXPECT_TRUE(take_over(system, style, "stale.X", id, "data.dat") == 0 && !exists("stale.X"))
      << "remove the same file";

  make_file("stale.X", "left");
  id = id_of("stale.X");
  Sleep(20);
  make_file("stale.X", "a newer holder");
  EXPECT_TRUE(take_over(system, style, "stale.X", id, "data.dat") == ESTALE)
      << "a changed file is not removed";
  EXPECT_TRUE(exists("stale.X")) << "and stays in place";
  EXPECT_TRUE(take_over(system, style, "gone.X", id, "data.dat") == ESTALE) << "a vanished file";

  // A lock file whose holder is alive is never taken over, also not by a
  // taker that finds no data file to serialise on.
  HeldLock held;
  EXPECT_TRUE(take_lock(system, style, "live.Y", &held).code == 0) << "a live lock";
  id = id_of("live.X");
  EXPECT_TRUE(take_over(system, style, "live.X", id, "data.dat") == EBUSY) << "is busy";
  EXPECT_TRUE(take_over(system, style, "live.X", id, "none.dat") == EBUSY)
      << "is busy without a data file";
  EXPECT_TRUE(exists("live.X")) << "and stays in place";
  // Another taker holds the data file's take-over byte: wait, never block.
  HANDLE taker = CreateFileA("data.dat", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  OVERLAPPED take_over_byte{};  // byte 2^62
  take_over_byte.OffsetHigh = 1u << 30;
  EXPECT_TRUE(LockFileEx(taker, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                         &take_over_byte) != 0)
      << "a taker's byte";
  make_file("stale.X", "left");
  id = id_of("stale.X");
  EXPECT_TRUE(take_over(system, style, "stale.X", id, "data.dat") == EBUSY)
      << "another taker is at it";
  CloseHandle(taker);
  EXPECT_TRUE(take_over(system, style, "stale.X", id, "data.dat") == 0)
      << "and then it is ours to take";
  EXPECT_TRUE(release_lock(system, "live.Y", held) == 0) << "the live lock released";

  make_file("fixed.X", "", FILE_ATTRIBUTE_READONLY);
  id = id_of("fixed.X");
  EXPECT_TRUE(take_over(system, style, "fixed.X", id, "data.dat") == EACCES)
      << "a read-only lock file cannot be removed";
  EXPECT_TRUE(exists("fixed.X")) << "and stays in place";

  // The whole convention: a lock file left behind costs its three seconds.
  make_file("data.daX", "");
  const ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(take_lock(system, style, "data.dat", &held).code == 0)
      << "take over a left-behind lock";
  const ULONGLONG waited = GetTickCount64() - start;
  EXPECT_TRUE(waited >= 2900 && waited < 30000) << "after about three seconds"
                                                << ": " << std::to_string(waited) + " ms";
  EXPECT_TRUE(release_lock(system, "data.dat", held) == 0 && !exists("data.daX")) << "release it";
}

// Another process holds a lock (`file_holder hold`):
// its lock is no stale one while it lives, and is gone once it is killed,
// as the system closes its handle.
TEST(WindowsPlatform, ALockOfAnotherProcess) {
  std::string command = command_of("file_holder.exe", "hold");
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &child)) {
    ADD_FAILURE() << "start a holder process";
    return;
  }
  for (int i = 0; i < 10000 && !exists("other.daX"); ++i) Sleep(1);
  EXPECT_TRUE(look("other.daX") == 0) << "the other process's lock";
  const platform::Identity id = id_of("other.daX");
  EXPECT_TRUE(take_over(system, style, "other.daX", id, "other.dat") == EBUSY)
      << "is live while it runs";
  TerminateProcess(child.hProcess, 9);
  WaitForSingleObject(child.hProcess, 10000);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  EXPECT_FALSE(exists("other.daX")) << "and gone once it is killed";
  EXPECT_TRUE(take_over(system, style, "other.daX", id, "other.dat") == ESTALE)
      << "so nothing is to take over";
  DeleteFileA("other.dat");
}

TEST(WindowsPlatform, FileAccess) {
  using platform::File;
  make_file("PLAYER.DAT", std::string(10, 'a'));
  File file(platform::operating_system());
  EXPECT_TRUE(file.open_existing("player.dat", File::Access::read_write) == 0)
      << "open by another case";
  EXPECT_TRUE(file.name() == "PLAYER.DAT") << "named as its directory spells it";
  EXPECT_TRUE(file.size() == 10) << "its size";
  const std::uint8_t block[3] = {'x', 'y', 'z'};
  EXPECT_TRUE(file.write_at(block, 4) == 0) << "write at an offset";
  std::uint8_t back[3] = {};
  EXPECT_TRUE(file.read_at(back, 4) == 0 && back[0] == 'x' && back[2] == 'z') << "read it back";
  std::uint8_t past[4];
  EXPECT_TRUE(file.read_at(past, 8) == platform::kShortRead) << "a read past the end";
  EXPECT_TRUE(file.sync() == 0) << "sync";
  EXPECT_TRUE(file.close() == 0) << "close";

  File dir(platform::operating_system());
  CreateDirectoryA("lord", nullptr);
  EXPECT_TRUE(dir.open_existing("lord", File::Access::read) == EISDIR)
      << "a directory is no file to open, as on POSIX";
  File none(platform::operating_system());
  EXPECT_TRUE(none.open_existing("lord\\player.dat", File::Access::read) == ENOENT)
      << "a missing file";

  // An entry's spelling keeps the directory part as it was given.
  make_file("lord\\Player.Dat", "");
  std::string spelt;
  EXPECT_TRUE(system.spell_entry("LORD\\PLAYER.DAT", &spelt) == 0 && spelt == "LORD\\Player.Dat")
      << "an entry spelt as its directory holds it";
  EXPECT_TRUE(system.spell_entry("lord\\none.dat", &spelt) == ENOENT) << "no entry to spell";
  DeleteFileA("lord\\Player.Dat");

  // A file that another program holds without sharing: the System's open
  // and rename answer at once; the open of a File waits for 10 s, then
  // says the file is held.
  HANDLE held = CreateFileA("held.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  platform::Handle handle = platform::kNoHandle;
  std::int64_t size = 0;
  ULONGLONG began = GetTickCount64();
  EXPECT_TRUE(system.open_regular("held.dat", false, &handle, &size) == platform::kSharedAway &&
              GetTickCount64() - began < 1000)
      << "a sharing violation answered at once";
  const int renamed = system.rename_file("held.dat", "newer");
  EXPECT_TRUE(renamed == platform::kSharedAway && exists("held.dat") && !exists("newer"))
      << "a rename of a file held without sharing its deletion answered at once"
      << ": " << std::to_string(renamed) + " " + platform::error_text(renamed);
  File busy(system);
  began = GetTickCount64();
  const int code = busy.open_existing("held.dat", File::Access::read);
  const ULONGLONG waited = GetTickCount64() - began;
  EXPECT_TRUE(code == platform::kHeldTooLong) << "a file held by another program"
                                              << ": " << platform::error_text(code);
  // The system's words for the sharing violation, as one line without its
  // full stop, where a wait ends early.
  const std::string text = platform::error_text(platform::kSharedAway);
  EXPECT_TRUE(!text.empty() && text.find_first_of("\r\n") == std::string::npos &&
              text.back() != '.' &&
              text == platform::error_text(platform::from_windows(ERROR_SHARING_VIOLATION)))
      << "the system's words for a sharing violation"
      << ": " << text;
  EXPECT_TRUE(waited >= 9900 && waited < 20000) << "waited for 10 s"
                                                << ": " << std::to_string(waited) + " ms";
  CloseHandle(held);

  make_file("target", "old");
  make_file("source", "new");
  EXPECT_TRUE(platform::operating_system().rename_file("source", "target") == 0)
      << "rename over an existing file";
  File target(platform::operating_system());
  target.open_existing("target", File::Access::read);
  EXPECT_TRUE(target.size() == 3 && !exists("source")) << "the new file is in place";
}

bool wine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Another program (`file_holder hold-range`) that holds a lock of a range
// of `name` while this lives.
struct Holder {
  PROCESS_INFORMATION process{};
  std::string file;
  Holder(const std::string& name, long long offset, long long length, const char* kind)
      : file(name) {
    std::string command =
        command_of("file_holder.exe", "hold-range " + name + " " + std::to_string(offset) + " " +
                                          std::to_string(length) + " " + kind);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process) != 0)
        << "start a holder of a region lock";
    for (int waited = 0; waited < 2000 && !exists(name + ".held"); ++waited) Sleep(5);
    EXPECT_TRUE(exists(name + ".held")) << "the holder locked its region";
  }
  ~Holder() {
    make_file(file + ".release", "");
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    DeleteFileA((file + ".held").c_str());
    DeleteFileA((file + ".release").c_str());
  }
};

TEST(WindowsPlatform, RegionLocksAgainstAnotherProcess) {
  using platform::File;
  make_file("REGIONS.DAT", std::string(4 * 236, 'r'));
  File file(platform::operating_system());
  EXPECT_TRUE(file.open_existing("regions.dat", File::Access::read_write) == 0)
      << "open for locking";
  // The game's own opens share reading and writing, not deleting: they are
  // never refused while this program has the file open.
  HANDLE game =
      CreateFileA("REGIONS.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_TRUE(game != INVALID_HANDLE_VALUE) << "the game's own open while the file is open here";
  CloseHandle(game);
  {
    Holder other("REGIONS.DAT", 236, 236, "exclusive");
    EXPECT_TRUE(file.try_range_lock(236, 236, File::Lock::exclusive) == EBUSY)
        << "another process's exclusive lock of the record refuses an exclusive one";
    EXPECT_TRUE(file.try_range_lock(236, 236, File::Lock::shared) == EBUSY) << "and a shared one";
    EXPECT_TRUE(file.try_range_lock(0, platform::kToAnyEnd, File::Lock::shared) == EBUSY)
        << "and one of the whole file";
    EXPECT_TRUE(file.try_range_lock(2 * 236, 236, File::Lock::exclusive) == 0)
        << "a lock of the next record is free";
    // Windows refuses other handles' reads of an exclusively locked region;
    // whether wine does too is only reported.
    std::uint8_t block[8];
    const int read = file.read_at(block, 236);
    if (wine()) {
      std::printf("under wine a read of a region another process locked %s\n",
                  read == 0 ? "is not refused" : "is refused");
    } else {
      EXPECT_TRUE(read != 0) << "a read of a region another process locked is refused";
    }
  }
  {
    Holder other("REGIONS.DAT", 3 * 236, 236, "shared");
    EXPECT_TRUE(file.try_range_lock(3 * 236, 236, File::Lock::shared) == 0)
        << "two shared locks of one record go together";
  }
  File again(platform::operating_system());
  again.open_existing("REGIONS.DAT", File::Access::read_write);
  EXPECT_TRUE(again.try_range_lock(236, 236, File::Lock::exclusive) == 0)
      << "the holder's end gave its lock back";
  EXPECT_TRUE(again.try_range_lock(2 * 236, 236, File::Lock::shared) == EBUSY)
      << "a lock of this process through another handle counts as another's";

  // The export's write in place: the whole file locked, cut and written anew.
  make_file("heroform.5", std::string(2000, 'o'));
  File text(platform::operating_system());
  EXPECT_TRUE(text.open_existing("heroform.5", File::Access::read_write) == 0)
      << "open the text file";
  EXPECT_TRUE(text.try_range_lock(0, platform::kToAnyEnd, File::Lock::exclusive) == 0)
      << "lock all of it";
  EXPECT_TRUE(text.truncate(0) == 0 && text.write_all(std::string("new\r\n")) == 0 &&
              text.close() == 0)
      << "cut it and write it anew under the lock";
  File written(platform::operating_system());
  written.open_existing("heroform.5", File::Access::read);
  EXPECT_TRUE(written.size() == 5) << "the text file holds just the new lines";
}

// The export's write in place opens only the regular file that was looked
// at, by its volume serial number and file index, with no other name; and
// the export's name is the one the directory holds, in its own spelling.
TEST(WindowsPlatform, OpeningInPlace) {
  using platform::File;
  make_file("inplace.1", "old\r\n");
  make_file("another.1", "other\r\n");
  platform::Permissions existing;
  platform::Identity looked, other;
  EXPECT_TRUE(platform::check_replaceable(platform::operating_system(), "inplace.1", &existing,
                                          &looked) == 0 &&
              existing.known && looked.links == 1)
      << "a regular file is looked at, with one name";
  EXPECT_TRUE(platform::check_replaceable(platform::operating_system(), "another.1", &existing,
                                          &other) == 0 &&
              !other.same_file(looked))
      << "two files are two identities";
  {
    File file(platform::operating_system());
    EXPECT_TRUE(file.open_in_place("inplace.1", looked) == 0 && file.size() == 5)
        << "the file looked at opens in place";
  }
  {
    File file(platform::operating_system());
    EXPECT_TRUE(file.open_in_place("inplace.1", other) == platform::kChanged)
        << "a file that is not the one looked at is refused";
  }
  if (CreateHardLinkA("inplace.link", "inplace.1", nullptr)) {
    File file(platform::operating_system());
    EXPECT_TRUE(file.open_in_place("inplace.1", looked) == platform::kLinked)
        << "a file with a second name is refused";
  } else {
    std::printf("no hard link could be made here; not checked\n");
  }
  EXPECT_TRUE(platform::name_as_found(system, "INPLACE.1") == "inplace.1")
      << "a name is found in its own case";
  EXPECT_TRUE(platform::name_as_found(system, "nothing.1") == "nothing.1")
      << "a missing name stays as given";
}

// heroform.exe (beside this program) run in a directory of its own while
// this process holds a file there the way another program may: the exit
// code, the messages, how long it took, and every file afterwards.
struct Scene {
  std::string dir;
  std::string args;
  std::string player = std::string(3 * 236, '\0');
  HANDLE held = INVALID_HANDLE_VALUE;  // this process's hold, if any
  PROCESS_INFORMATION process{};
  ULONGLONG started = 0;
  int exit_code = -1;
  ULONGLONG ms = 0;

  Scene(std::string name, std::string arguments)
      : dir(std::move(name)), args(std::move(arguments)) {
    for (std::size_t i = 0; i < player.size(); ++i) player[i] = static_cast<char>(i * 7 + 1);
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA((dir + "\\lord").c_str(), nullptr);
    make_file(dir + "\\lord\\PLAYER.DAT", player);
    make_file(dir + "\\heroform.1", "Kids 4\r\n");
  }
  std::string path(const std::string& name) const { return dir + "\\" + name; }

  void hold(const std::string& name, DWORD access, DWORD sharing, DWORD creation = OPEN_EXISTING) {
    held = CreateFileA(path(name).c_str(), access, sharing, nullptr, creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_TRUE(held != INVALID_HANDLE_VALUE) << "hold a file"
                                              << ": " << path(name);
  }
  void let_go() {
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
  }

  void start() {
    std::string command = command_of("heroform.exe", args);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = CreateFileA(path("stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = err;
    startup.hStdError = err;
    started = GetTickCount64();
    const bool ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   dir.c_str(), &startup, &process) != 0;
    EXPECT_TRUE(ok) << "start heroform.exe"
                    << ": " << command + ": error " + std::to_string(GetLastError());
    CloseHandle(err);
  }
  // Waits for the run's end, for 150 s at most (then ends it, as failed).
  void finish() {
    const ULONGLONG spent = GetTickCount64() - started;
    const DWORD left = spent < 150000 ? static_cast<DWORD>(150000 - spent) : 0;
    if (WaitForSingleObject(process.hProcess, left) == WAIT_TIMEOUT) {
      ADD_FAILURE() << "heroform.exe ended within 150 s"
                    << ": " << dir + " (" + args + ")";
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, 10000);
    }
    ms = GetTickCount64() - started;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    exit_code = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }

  std::string read(const std::string& name) const {
    std::string bytes;
    HANDLE h = CreateFileA(path(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(none)";
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    CloseHandle(h);
    return bytes;
  }
  // The names in the directory and its lord\, but the messages' file.
  std::string files() const {
    std::string names;
    for (const std::string& sub : {std::string(), std::string("lord\\")}) {
      WIN32_FIND_DATAA entry;
      HANDLE search = FindFirstFileA(path(sub + "*").c_str(), &entry);
      if (search == INVALID_HANDLE_VALUE) continue;
      do {
        const std::string name = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && name != "stderr.txt") {
          names += sub + name + " ";
        }
      } while (FindNextFileA(search, &entry));
      FindClose(search);
    }
    return names;
  }

  // The outcome: exit code, the message (empty, or a line that holds
  // `message`), the time bound in ms, the files there, and whether the
  // record of account 1 took the import (Kids 4) with every other byte
  // the same.
  void expect(int code, const std::string& message, ULONGLONG at_least, ULONGLONG below,
              const std::string& names, bool imported) {
    SCOPED_TRACE(dir + " (" + args + ")");
    EXPECT_EQ(exit_code, code) << "exit code";
    const std::string err = read("stderr.txt");
    EXPECT_TRUE(message.empty() ? err.empty() || err == "(none)"
                                : err.find(message) != std::string::npos)
        << "message: " << err;
    EXPECT_TRUE(ms >= at_least && ms < below) << "time: " << ms << " ms";
    EXPECT_EQ(files(), names) << "files afterwards";
    std::string want = player;
    if (imported) {
      want[236 + 210] = 4;
      want[236 + 211] = 0;
    }
    EXPECT_TRUE(read("lord\\PLAYER.DAT") == want) << "every byte of the player file";
  }
};

// Another program's hold of a lock file, of the player file or of the text
// file is waited for within a bound, and ends the job without a change
// when it lasts: the scenes run at the same time, their waits overlap.
TEST(WindowsPlatform, HoldsOfAnotherProgram) {
  constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD kNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
  constexpr DWORD kAll = kNoDelete | FILE_SHARE_DELETE;
  // A live holder of the lock file that shares no deleting (a shell's
  // redirection into it): no take-over, and no import while it lives.
  Scene redirected("redirected", "W 1 1 lord");
  redirected.hold("lord\\PLAYER.DAX", GENERIC_WRITE, kNoDelete, CREATE_NEW);
  // The same holder lets go (and deletes its lock file) after 2 s.
  Scene short_hold("short_hold", "W 1 1 lord");
  short_hold.hold("lord\\PLAYER.DAX", GENERIC_WRITE, kNoDelete, CREATE_NEW);
  // A holder that shares deleting but locks nothing: deleted, the file
  // stays while it is open.
  Scene pending("pending", "W 1 1 lord");
  pending.hold("lord\\PLAYER.DAX", kReadWrite, kAll, CREATE_NEW);
  // The game holds PLAYER.DAT deny-write, for good or for a second; or
  // deny-all, which refuses the export's read too.
  Scene deny_write("deny_write", "W 1 1 lord");
  deny_write.hold("lord\\PLAYER.DAT", GENERIC_READ, FILE_SHARE_READ);
  Scene deny_write_briefly("deny_write_briefly", "W 1 1 lord");
  deny_write_briefly.hold("lord\\PLAYER.DAT", GENERIC_READ, FILE_SHARE_READ);
  Scene deny_all("deny_all", "R 1 1 lord");
  deny_all.hold("lord\\PLAYER.DAT", GENERIC_READ, 0);
  // An editor holds the text file that the export replaces.
  Scene editor("editor", "R 1 1 lord");
  editor.hold("heroform.1", GENERIC_READ, FILE_SHARE_READ);

  // In the order they end, so that each is timed as it ends.
  Scene* scenes[] = {&deny_write_briefly, &short_hold, &deny_write, &deny_all, &editor,
                     &redirected,         &pending};
  for (Scene* scene : scenes) scene->start();
  Sleep(1000);
  deny_write_briefly.let_go();
  Sleep(1000);
  short_hold.let_go();
  DeleteFileA(short_hold.path("lord\\PLAYER.DAX").c_str());
  for (Scene* scene : scenes) {
    scene->finish();
    scene->let_go();
  }

  const std::string held_60 =
      "heroform: lord\\PLAYER.DAX: lock file held by a running process for 60 s; "
      "nothing changed";
  redirected.expect(kExitHeld, held_60, 59500, 120000,
                    "heroform.1 lord\\PLAYER.DAT lord\\PLAYER.DAX ", false);
  pending.expect(kExitHeld, held_60, 59500, 120000, "heroform.1 lord\\PLAYER.DAT ", false);
  short_hold.expect(0, "", 1900, 20000, "heroform.1 lord\\PLAYER.DAT ", true);
  deny_write_briefly.expect(0, "", 900, 9000, "heroform.1 lord\\PLAYER.DAT ", true);
  const std::string player_held =
      "heroform: lord\\PLAYER.DAT is held by another program; gave up after 10 s\n";
  deny_write.expect(kExitHeld, player_held, 9900, 60000, "heroform.1 lord\\PLAYER.DAT ", false);
  deny_all.expect(kExitHeld, player_held, 9900, 60000, "heroform.1 lord\\PLAYER.DAT ", false);
  editor.expect(kExitHeld, "heroform: heroform.1 is held by another program; gave up after 10 s\n",
                9900, 60000, "heroform.1 lord\\PLAYER.DAT ", false);
  EXPECT_TRUE(editor.read("heroform.1") == "Kids 4\r\n") << "the held text file is as it was";
}

// The export of account 1 of a scene's player file.
std::string export_of_account_1(const Scene& scene) {
  PlayerRecord record;
  std::copy_n(scene.player.begin() + 236, 236, record.bytes.begin());
  return format_text_form(1, record);
}

// Another program has the text file open while R replaces it, in each way
// of sharing it: the rename is refused (a sharing violation, or access
// denied where deleting is shared), waited for while the holder keeps it,
// and done once it lets go at 2 s; a holder that keeps it past 10 s leaves
// it as it was, with the file named as held.
TEST(WindowsPlatform, HoldersOfTheTextFile) {
  const struct {
    const char* name;
    DWORD sharing;
  } ways[] = {
      {"nothing", 0},
      {"reading", FILE_SHARE_READ},
      {"reading_writing", FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  std::vector<std::unique_ptr<Scene>> brief, kept;
  for (const auto& way : ways) {
    brief.push_back(std::make_unique<Scene>(std::string("brief_") + way.name, "R 1 1 lord"));
    brief.back()->hold("heroform.1", GENERIC_READ, way.sharing);
    kept.push_back(std::make_unique<Scene>(std::string("kept_") + way.name, "R 1 1 lord"));
    kept.back()->hold("heroform.1", GENERIC_READ, way.sharing);
  }
  for (auto& scene : brief) scene->start();
  for (auto& scene : kept) scene->start();
  Sleep(2000);
  for (auto& scene : brief) scene->let_go();
  for (auto& scene : brief) scene->finish();
  for (auto& scene : kept) {
    scene->finish();
    scene->let_go();
  }
  for (auto& scene : brief) {
    scene->expect(0, "", 1900, 9000, "heroform.1 lord\\PLAYER.DAT ", false);
    EXPECT_TRUE(scene->read("heroform.1") == export_of_account_1(*scene))
        << "the export once let go"
        << ": " << scene->dir;
  }
  for (auto& scene : kept) {
    scene->expect(kExitHeld,
                  "heroform: heroform.1 is held by another program; gave up after 10 s\n", 9900,
                  60000, "heroform.1 lord\\PLAYER.DAT ", false);
    EXPECT_TRUE(scene->read("heroform.1") == "Kids 4\r\n") << "the held text file as it was"
                                                           << ": " << scene->dir;
  }
}

// heroform.exe run in `dir` to its end with `args`, its standard output
// and error in the file `out` there: its exit code, and what it wrote.
int run_to_end(const std::string& dir, const std::string& args, const std::string& out,
               std::string* wrote) {
  std::string command = command_of("heroform.exe", args);
  const std::string out_path = dir + "\\" + out;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = file;
  startup.hStdError = file;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      dir.c_str(), &startup, &process) != 0;
  CloseHandle(file);
  if (!started) return -1;
  if (WaitForSingleObject(process.hProcess, 150000) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 10000);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  wrote->clear();
  HANDLE h = CreateFileA(out_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) wrote->append(buffer, n);
  CloseHandle(h);
  return static_cast<int>(code);
}

// Four loops of R and four of W on one node's text file at once, as the
// nodes of a busy game run them: each R replaces the file while a W may
// be reading it, and waits for that read; no run fails, and the record
// and the text file end as one R and W before them left them (the first
// import clamps what the scene's bytes hold beyond a field's range).
TEST(WindowsPlatform, LoopsOnOneTextFile) {
  Scene scene("loops", "R 1 1 lord");
  for (const char* args : {"R 1 1 lord", "W 1 1 lord", "R 1 1 lord"}) {
    std::string wrote;
    EXPECT_TRUE(run_to_end(scene.dir, args, "first.txt", &wrote) == 0 && wrote.empty())
        << "a run before the loops"
        << ": " << wrote;
  }
  const std::string record = scene.read("lord\\PLAYER.DAT");
  const std::string text = scene.read("heroform.1");
  constexpr int kRuns = 10;
  std::atomic<int> failed{0};
  std::string first_failure;
  std::mutex guard;
  std::vector<std::thread> loops;
  for (int loop = 0; loop < 8; ++loop) {
    loops.emplace_back([&, loop] {
      const std::string args = loop % 2 == 0 ? "R 1 1 lord" : "W 1 1 lord";
      const std::string out = "loop" + std::to_string(loop) + ".txt";
      for (int run = 0; run < kRuns; ++run) {
        std::string said;
        const int code = run_to_end(scene.dir, args, out, &said);
        if (code == 0 && said.empty()) continue;
        if (failed++ == 0) {
          const std::lock_guard<std::mutex> lock(guard);
          first_failure = args + ": exit " + std::to_string(code) + ": " + said;
        }
      }
    });
  }
  for (std::thread& loop : loops) loop.join();
  EXPECT_TRUE(failed == 0) << "no run of the loops fails"
                           << ": "
                           << std::to_string(failed) + " of " + std::to_string(8 * kRuns) +
                                  ", first " + first_failure;
  EXPECT_TRUE(scene.read("lord\\PLAYER.DAT") == record) << "the record as it was";
  EXPECT_TRUE(scene.read("heroform.1") == text) << "the text file as it was";
}

// A run ended by TerminateProcess, which it cannot see coming, leaves no
// lock file: the system deletes it with the run's last handle.
TEST(WindowsPlatform, ATerminatedRun) {
  Scene scene("terminated", "W 1 1 lord");
  platform::File game(platform::operating_system());
  EXPECT_TRUE(
      game.open_existing(scene.path("lord\\PLAYER.DAT"), platform::File::Access::read_write) == 0 &&
      game.try_range_lock(236, 236, platform::File::Lock::exclusive) == 0)
      << "the game locks the record";
  scene.start();
  for (int i = 0; i < 2000 && !exists(scene.path("lord\\PLAYER.DAX")); ++i) Sleep(5);
  EXPECT_TRUE(exists(scene.path("lord\\PLAYER.DAX"))) << "the run holds its lock file";
  Sleep(200);
  TerminateProcess(scene.process.hProcess, 9);
  scene.finish();
  game.close();
  for (int i = 0; i < 200 && exists(scene.path("lord\\PLAYER.DAX")); ++i) Sleep(5);
  scene.expect(9, "", 0, 20000, "heroform.1 lord\\PLAYER.DAT ", false);
}

TEST(WindowsPlatform, TheDirectoryArgument) {
  const struct {
    const char* given;
    const char* used;
  } cases[] = {
      {"lord", "lord\\"}, {"lord\\", "lord\\"}, {"lord/", "lord/\\"}, {"C:", "C:\\"}, {"", ""},
  };
  for (const auto& c : cases) {
    const char* argv[] = {"heroform", "R", "1", "0", c.given};
    const Invocation job = parse_command_line(argv);
    EXPECT_TRUE(job.dir == c.used) << "directory argument"
                                   << ": " << std::string(c.given) + " -> " + job.dir;
  }
}

}  // namespace
