#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "lock/lock_file.h"
#include "platform/file.h"
#include "platform/system.h"
#include "support/fixtures.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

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

TEST(DosNames, FindsTheEntryInTheDirectoryItReads) {
  TempDir dir;
  write_file(dir / "Player.Dat", "");
  write_file(dir / "PLAYER.dat", "");
  std::string found;
  platform::Listing listing;
  ASSERT_EQ(platform::find_dos_name(dir / "player.dat", &found, &listing), 0);
  EXPECT_EQ(found, dir / "PLAYER.dat");
  EXPECT_EQ(listing.dir, dir / "");
  EXPECT_EQ(platform::spelling_in(listing, dir / "player.daT"), dir / "PLAYER.dat");
  // A name the directory does not hold leaves the listing read all the same.
  platform::Listing none;
  EXPECT_EQ(platform::find_dos_name(dir / "player.daX", &found, &none), ENOENT);
  EXPECT_EQ(platform::spelling_in(none, dir / "player.dat"), dir / "PLAYER.dat");
  EXPECT_EQ(platform::find_dos_name(dir / "missing/player.dat", &found), ENOENT);
  EXPECT_EQ(platform::find_dos_name(dir / "Player.Dat/x", &found), ENOENT);
}

// The lock's look reads the game directory; the guard hands the data
// file's spelling from that reading on to the open.
TEST(DosNames, TheLockGuardHandsTheDataFilesSpellingToTheOpen) {
  TempDir dir;
  write_file(dir / "PLAYER.DAT", "data");
  LockPolicy policy;
  LockGuard lock(platform::operating_system(), dir / "player.dat", policy);
  EXPECT_EQ(lock.data_spelling(), dir / "PLAYER.DAT");
  platform::File file(platform::operating_system());
  ASSERT_EQ(
      file.open_existing(dir / "player.dat", platform::File::Access::read, lock.data_spelling()),
      0);
  EXPECT_EQ(file.name(), dir / "PLAYER.DAT");
}

// A spelling handed on that has gone since is looked up anew.
TEST(DosNames, AnOpenWhoseSpellingHasGoneLooksAgain) {
  TempDir dir;
  write_file(dir / "Player.Dat", "data");
  platform::File file(platform::operating_system());
  ASSERT_EQ(
      file.open_existing(dir / "player.dat", platform::File::Access::read, dir / "PLAYER.DAT"), 0);
  EXPECT_EQ(file.name(), dir / "Player.Dat");
  ASSERT_EQ(std::rename((dir / "Player.Dat").c_str(), (dir / "gone").c_str()), 0);
  platform::File none(platform::operating_system());
  EXPECT_EQ(
      none.open_existing(dir / "player.dat", platform::File::Access::read, dir / "Player.Dat"),
      ENOENT);
}

}  // namespace
