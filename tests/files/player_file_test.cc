/*
 * Runs the player file's open, read and update against real files in a fresh temporary directory.
 * Lookups ask for player.dat whatever case the name on disk has. Reads and updates are checked by
 * comparing bytes with a copy kept in memory, so a stray change elsewhere in the file shows as
 * well. Refusals must arrive as a Failure with an exact message and leave the directory's entry
 * count as it was.
 */
#include "files/player_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/file.h"
#include "support/fixtures.h"
#include "util/failure.h"

namespace {

using testing_support::list_dir;
using testing_support::player_file_bytes;
using testing_support::read_file;
using testing_support::record_bytes;
using testing_support::TempDir;
using testing_support::write_file;

// An open that is handed no spelling looks the name up in the directory
// itself: a spelling that has changed since the last open is found anew,
// not reported missing.
TEST(PlayerFile, FindsItsFileAgainWhenTheSpellingLastReadHasGone) {
  TempDir dir;
  write_file(dir / "PLAYER.DAT", "old");
  platform::File first(platform::operating_system());
  // The request is in lower case, yet name() must give the spelling found in the directory;
  // open_existing returns 0 or the errno value itself.
  ASSERT_EQ(first.open_existing(dir / "player.dat", platform::File::Access::read), 0);
  EXPECT_EQ(first.name(), dir / "PLAYER.DAT");
  ASSERT_EQ(std::rename((dir / "PLAYER.DAT").c_str(), (dir / "Player.Dat").c_str()), 0);
  platform::File again(platform::operating_system());
  ASSERT_EQ(again.open_existing(dir / "player.dat", platform::File::Access::read), 0);
  EXPECT_EQ(again.name(), dir / "Player.Dat");
  ASSERT_EQ(std::rename((dir / "Player.Dat").c_str(), (dir / "gone").c_str()), 0);
  platform::File none(platform::operating_system());
  EXPECT_EQ(none.open_existing(dir / "player.dat", platform::File::Access::read), ENOENT);
}

// The last append cut short leaves bytes after the last whole record: they
// are no record, and stay as they are.
TEST(PlayerFile, MovesExactlyTheAccountsBytes) {
  LockPolicy locks;
  TempDir dir;
  // 302 whole records make 0 to 301 the valid accounts. Account 301 ends right where the 100 extra
  // bytes begin, so a write running too far would alter them.
  const std::string original = player_file_bytes(302) + std::string(100, '\x77');
  write_file(dir / "PLAYER.DAT", original);
  for (const std::int16_t account :
       std::initializer_list<std::int16_t>{0, 138, 139, 278, 300, 301}) {
    SCOPED_TRACE(account);
    const std::size_t at = static_cast<std::size_t>(account) * kRecordSize;
    PlayerRecord record;
    read_player(platform::operating_system(), account, dir.path() + "/", record, locks);
    EXPECT_EQ(record_bytes(record), original.substr(at, kRecordSize));

    RecordPatch patch;
    patch.values.bytes.fill(0x5A);
    patch.set.set();  // every field
    update_player(platform::operating_system(), account, dir.path() + "/", patch, locks);
    std::string expected = original;
    // The expected record is built with apply_to too, so this checks where the bytes land, not how
    // a patch merges fields.
    PlayerRecord patched = record;
    patch.apply_to(patched);
    expected.replace(at, kRecordSize, record_bytes(patched));
    EXPECT_EQ(read_file(dir / "PLAYER.DAT"), expected);
    // Each account's expectation starts from the original bytes, so the last update must be taken
    // back before the next turn.
    write_file(dir / "PLAYER.DAT", original);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"PLAYER.DAT"});
  }
}

// Account 2 is the last of three records, so the comparison also shows that the file's length
// stays the same.
TEST(PlayerFile, AnEmptyPatchWritesTheRecordBackUnchanged) {
  LockPolicy locks;
  TempDir dir;
  const std::string original = player_file_bytes(3);
  write_file(dir / "player.dat", original);
  update_player(platform::operating_system(), 2, dir.path() + "/", RecordPatch{}, locks);
  EXPECT_EQ(read_file(dir / "player.dat"), original);
}

TEST(PlayerFile, RefusesWhatItCannotMoveWhole) {
  // With two records only accounts 0 and 1 exist, and an extra "x" still counts as two. A plain
  // blocking read-only open of a FIFO without a writer would hang, so that row also needs a
  // refusal that does not wait.
  const struct {
    const char* what;
    std::function<void(const TempDir&)> make;
    std::int16_t account;
    std::string message;  // after the path
  } cases[] = {
      {"missing", [](const TempDir&) {}, 0, "No such file or directory"},
      {"a directory", [](const TempDir& d) { ::mkdir((d / "player.dat").c_str(), 0755); }, 0,
       "Is a directory"},
      {"a FIFO", [](const TempDir& d) { ::mkfifo((d / "player.dat").c_str(), 0644); }, 0,
       "not a regular file"},
      {"empty", [](const TempDir& d) { write_file(d / "player.dat", ""); }, 0,
       "no record for account 0: the file holds 0 records"},
      {"account past the end",
       [](const TempDir& d) { write_file(d / "player.dat", player_file_bytes(2)); }, 2,
       "no record for account 2: the file holds 2 records"},
      {"account in the bytes after the last whole record",
       [](const TempDir& d) { write_file(d / "player.dat", player_file_bytes(2) + "x"); }, 2,
       "no record for account 2: the file holds 2 records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir);
    // Only a flag: empty when the case made no entry, "x" when it made one.
    const std::string before = list_dir(dir.path()).empty() ? "" : "x";
    auto expect_failure = [&](const std::function<void()>& job) {
      try {
        job();
        ADD_FAILURE() << "no failure";
      } catch (const Failure& f) {
        EXPECT_EQ(std::string(f.what()), dir.path() + "/player.dat: " + c.message);
      }
    };
    PlayerRecord record;
    LockPolicy locks;
    expect_failure([&] {
      read_player(platform::operating_system(), c.account, dir.path() + "/", record, locks);
    });
    // Even a patch that sets nothing must be refused, with the same message as the read.
    expect_failure([&] {
      update_player(platform::operating_system(), c.account, dir.path() + "/", RecordPatch{},
                    locks);
    });
    // Nothing left behind, nothing lengthened.
    const auto names = list_dir(dir.path());
    // The missing file must not be created by the update, and no lock file may remain beside an
    // existing entry.
    EXPECT_EQ(names.size(), before.empty() ? 0u : 1u);
    // Converted to std::string because comparing two const char pointers would compare addresses,
    // not text.
    if (std::string(c.what) == "empty") {
      EXPECT_EQ(read_file(dir / "player.dat"), "");
    }
  }
}

}  // namespace
