#include "platform/dos_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lock/lock_file.h"
#include "platform/file.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/scripted_system.h"

namespace {

using testing_support::Call;
using testing_support::ScriptedSystem;
using testing_support::TempDir;
using testing_support::write_file;

// A scripted directory "t/" holding `files`, and `not_files` (directories
// and the like); a system that matches names itself where `fold`.
struct Directory {
  std::vector<const char*> files;
  std::vector<const char*> not_files = {};
  bool fold = false;
};

void set_up(ScriptedSystem& system, const Directory& dir) {
  for (const char* name : dir.files) system.add(name, 1);
  for (const char* name : dir.not_files) system.not_files.insert(name);
  system.names_fold = dir.fold;
}

// The exact name wins over any other case; without it, the first in byte
// order of the names equal ignoring ASCII case; bytes past ASCII have no
// case; a listing serves its own directory only.
TEST(DosNames, TakesTheExactNameElseTheFirstInByteOrderIgnoringAsciiCase) {
  const platform::Listing game{"game/", {"player.daT", "Player.dat", "PLAYER.DAT", "\x90T.DAT"}};
  const platform::Listing here{".", {"heroform.1", "HEROFORM.2"}};
  const struct {
    const platform::Listing& listing;
    const char* path;
    const char* spelling;
  } cases[] = {
      {game, "game/Player.dat", "game/Player.dat"},
      {game, "game/player.dat", "game/PLAYER.DAT"},
      {game, "game/PLAYER.DAT", "game/PLAYER.DAT"},
      {game, "game/\x82T.DAT", ""},
      {game, "game/\x90t.dat", "game/\x90T.DAT"},
      {game, "game/player.daX", ""},
      {game, "other/player.dat", ""},
      {game, "player.dat", ""},
      {here, "heroform.2", "HEROFORM.2"},
      {here, "HEROFORM.1", "heroform.1"},
      {here, "./heroform.1", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::spelling_in(c.listing, c.path), c.spelling) << c.path;
  }
}

// The directory is read through the System asked: the listing it gave is
// handed back, also where it holds no such name; a reading that fails is
// that error, and hands back nothing.
TEST(DosNames, FindsTheEntryInTheDirectoryTheSystemLists) {
  ScriptedSystem system;
  set_up(system, {{"t/Player.Dat", "t/PLAYER.dat"}});
  std::string found;
  platform::Listing listing;
  ASSERT_EQ(platform::find_dos_name(system, "t/player.dat", &found, &listing), 0);
  EXPECT_EQ(found, "t/PLAYER.dat");
  EXPECT_EQ(listing.dir, "t/");
  EXPECT_EQ(platform::spelling_in(listing, "t/player.daT"), "t/PLAYER.dat");
  platform::Listing none;
  EXPECT_EQ(platform::find_dos_name(system, "t/player.daX", &found, &none), ENOENT);
  EXPECT_EQ(platform::spelling_in(none, "t/player.dat"), "t/PLAYER.dat");
  system.fail(Call::list, 3, EIO);
  platform::Listing failed;
  EXPECT_EQ(platform::find_dos_name(system, "t/player.dat", &found, &failed), EIO);
  EXPECT_TRUE(failed.names.empty());
  EXPECT_EQ(system.calls(Call::list), 3);
}

// The operating system's reading of a real directory: a directory that is
// missing, or a file in the place of one, holds no such name.
TEST(DosNames, TheOperatingSystemReadsTheDirectoryOnTheDisk) {
  TempDir dir;
  write_file(dir / "Player.Dat", "");
  write_file(dir / "PLAYER.dat", "");
  platform::System& system = platform::operating_system();
  std::string found;
  platform::Listing listing;
  ASSERT_EQ(platform::find_dos_name(system, dir / "player.dat", &found, &listing), 0);
  EXPECT_EQ(found, dir / "PLAYER.dat");
  EXPECT_EQ(listing.dir, dir / "");
  EXPECT_EQ(platform::find_dos_name(system, dir / "missing/player.dat", &found), ENOENT);
  EXPECT_EQ(platform::find_dos_name(system, dir / "Player.Dat/x", &found), ENOENT);
}

// The name the export replaces: anything there under the name itself is
// it; else the entry in another case; else, and where the directory
// cannot be read, the name as given. Where the system matches names itself
// the directory gives the entry's own spelling.
TEST(DosNames, TheNameAsFoundIsTheEntryThatAnOpenWouldFind) {
  const struct {
    const char* what;
    Directory dir;
    int list_error;
    const char* found;
    int lists;
  } cases[] = {
      {"exact", {{"t/heroform.1", "t/HEROFORM.1"}}, 0, "t/heroform.1", 0},
      {"other case", {{"t/HEROFORM.1"}}, 0, "t/HEROFORM.1", 1},
      {"first in byte order",
       {{"t/heroform.1x", "t/Heroform.1", "t/HEROFORM.1"}},
       0,
       "t/HEROFORM.1",
       1},
      {"a directory by the name", {{"t/HEROFORM.1"}, {"t/heroform.1"}}, 0, "t/heroform.1", 0},
      {"none", {{"t/heroform.2", "u/heroform.1"}}, 0, "t/heroform.1", 1},
      {"unreadable directory", {{"t/HEROFORM.1"}}, EIO, "t/heroform.1", 1},
      {"folding, other case", {{"t/HEROFORM.1"}, {}, true}, 0, "t/HEROFORM.1", 1},
      {"folding, exact", {{"t/heroform.1"}, {}, true}, 0, "t/heroform.1", 1},
      {"folding, none", {{"t/heroform.2"}, {}, true}, 0, "t/heroform.1", 1},
      {"folding, unreadable", {{"t/HEROFORM.1"}, {}, true}, EACCES, "t/heroform.1", 1},
  };
  for (const auto& c : cases) {
    ScriptedSystem system;
    set_up(system, c.dir);
    if (c.list_error != 0) system.fail(Call::list, 1, c.list_error);
    EXPECT_EQ(platform::name_as_found(system, "t/heroform.1"), c.found) << c.what;
    EXPECT_EQ(system.calls(Call::list), c.lists) << c.what;
  }
}

// On the disk, "anything there" is any entry by the name, a symbolic link
// that leads nowhere too.
TEST(DosNames, TheNameAsFoundOnTheDiskTakesAnyEntryByTheNameItself) {
  TempDir dir;
  write_file(dir / "HEROFORM.1", "old");
  write_file(dir / "HEROFORM.2", "old");
  ASSERT_EQ(::symlink("nowhere", (dir / "heroform.2").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "HEROFORM.3").c_str(), 0755), 0);
  platform::System& system = platform::operating_system();
  EXPECT_EQ(platform::name_as_found(system, dir / "heroform.1"), dir / "HEROFORM.1");
  EXPECT_EQ(platform::name_as_found(system, dir / "heroform.2"), dir / "heroform.2");
  EXPECT_EQ(platform::name_as_found(system, dir / "heroform.3"), dir / "HEROFORM.3");
  EXPECT_EQ(platform::name_as_found(system, dir / "heroform.4"), dir / "heroform.4");
  EXPECT_EQ(platform::name_as_found(system, dir / "none/heroform.1"), dir / "none/heroform.1");
}

// The looks of the lock protocol: the ordinary file by the name or in
// another case (never anything else by it); the first look of an
// acquisition reads the directory alone and hands its reading on; a
// directory that cannot be read is the look's error, where a first look
// asks the file system by name instead.
TEST(DosNames, ALookFindsAnOrdinaryFileAndReportsAnUnreadableDirectory) {
  const struct {
    const char* what;
    Directory dir;
    int list_error;
    int first_code;  // of the first look
    int later_code;
    const char* name;  // found, where the code is 0
  } cases[] = {
      {"exact", {{"t/lock.X", "t/LOCK.X"}}, 0, 0, 0, "t/lock.X"},
      {"other case", {{"t/LOCK.X"}}, 0, 0, 0, "t/LOCK.X"},
      {"a directory in the other case", {{}, {"t/LOCK.X"}}, 0, ENOENT, ENOENT, ""},
      {"none", {{"t/lock.Y"}}, 0, ENOENT, ENOENT, ""},
      {"unreadable", {{"t/LOCK.X"}}, EIO, 0, EIO, "t/LOCK.X"},
      {"unreadable, exact", {{"t/lock.X"}}, EIO, 0, 0, "t/lock.X"},
      {"folding", {{"t/LOCK.X"}, {}, true}, 0, 0, 0, "t/lock.X"},
  };
  for (const auto& c : cases) {
    for (const bool first : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (first ? ", first look" : ", later look"));
      ScriptedSystem system;
      set_up(system, c.dir);
      if (c.list_error != 0) system.fail(Call::list, 1, c.list_error);
      platform::Listing listing{"kept", {}};
      const platform::Look look = first
                                      ? platform::look_before_creating(system, "t/lock.X", &listing)
                                      : platform::look_as_dos(system, "t/lock.X");
      EXPECT_EQ(look.code, first ? c.first_code : c.later_code);
      if (look.code == 0) {
        EXPECT_EQ(look.name, c.name);
      }
      const bool read = first && c.list_error == 0 && !c.dir.fold;
      EXPECT_EQ(listing.dir, read ? "t/" : "kept");
    }
  }
}

// The entry's own spelling is asked of the directory only where the system
// matches names itself; where it cannot be read, the name stays.
TEST(DosNames, TheEntrysSpellingIsReadOnlyWhereTheSystemMatchesNames) {
  ScriptedSystem tells_case;
  set_up(tells_case, {{"t/LOCK.X"}});
  EXPECT_EQ(platform::entry_spelling(tells_case, "t/lock.X"), "t/lock.X");
  EXPECT_EQ(tells_case.calls(Call::list), 0);
  ScriptedSystem folds;
  set_up(folds, {{"t/LOCK.X"}, {}, true});
  EXPECT_EQ(platform::entry_spelling(folds, "t/lock.X"), "t/LOCK.X");
  folds.fail(Call::list, 2, EIO);
  EXPECT_EQ(platform::entry_spelling(folds, "t/lock.X"), "t/lock.X");
}

// The lock's look reads the game directory; the guard hands the data
// file's spelling from that reading on to the open, which reads it no more.
TEST(DosNames, TheLockGuardHandsTheDataFilesSpellingToTheOpen) {
  ScriptedSystem system;
  system.add_bytes("game/PLAYER.DAT", "data");
  LockPolicy policy;
  LockGuard lock(system, "game/player.dat", policy);
  EXPECT_EQ(lock.data_spelling(), "game/PLAYER.DAT");
  platform::File file(system);
  ASSERT_EQ(
      file.open_existing("game/player.dat", platform::File::Access::read, lock.data_spelling()), 0);
  EXPECT_EQ(file.name(), "game/PLAYER.DAT");
  EXPECT_EQ(system.calls(Call::list), 1);
}

// An open tries the spelling handed on, then the name itself, then reads
// the directory of the File's own System: a directory that cannot be read
// is that error, not a missing file. Where the system matches names itself
// it opens the name as given and reads nothing.
TEST(DosNames, AnOpenLooksInTheDirectoryOfItsOwnSystem) {
  const struct {
    const char* what;
    Directory dir;
    const char* spelling;
    int list_error;
    int code;
    const char* opened;
    int lists;
  } cases[] = {
      {"the spelling", {{"g/PLAYER.DAT", "g/Player.Dat"}}, "g/Player.Dat", 0, 0, "g/Player.Dat", 0},
      {"the name", {{"g/player.dat", "g/PLAYER.DAT"}}, "", 0, 0, "g/player.dat", 0},
      {"a spelling gone", {{"g/Player.Dat"}}, "g/PLAYER.DAT", 0, 0, "g/Player.Dat", 1},
      {"none", {{"g/player.daX"}}, "g/Player.Dat", 0, ENOENT, "", 1},
      {"a directory by the name", {{"g/PLAYER.DAT"}, {"g/player.dat"}}, "", 0, EISDIR, "", 0},
      {"unreadable", {{"g/PLAYER.DAT"}}, "", EACCES, EACCES, "", 1},
      {"folding", {{"g/PLAYER.DAT"}, {}, true}, "", 0, 0, "g/player.dat", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSystem system;
    set_up(system, c.dir);
    if (c.list_error != 0) system.fail(Call::list, 1, c.list_error);
    platform::File file(system);
    EXPECT_EQ(file.open_existing("g/player.dat", platform::File::Access::read, c.spelling), c.code);
    if (c.code == 0) {
      EXPECT_EQ(file.name(), c.opened);
    }
    EXPECT_EQ(system.calls(Call::list), c.lists);
  }
}

}  // namespace
