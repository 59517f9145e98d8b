// The player file's stores against the scripted system: a record's read and
// update, other processes' range locks, and the bytes of every file
// afterwards. The tables of each call failing in turn are in
// stores_tables.cc.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "files/player_file.h"
#include "files/stores_tables.h"
#include "lock/lock_policy.h"
#include "platform/system.h"
#include "support/records.h"
#include "support/scripted_system.h"
#include "util/failure.h"

namespace {

using stores_tables::kAccount;
using stores_tables::kDir;
using stores_tables::kPlayer;
using stores_tables::kText;
using stores_tables::leftovers;
using stores_tables::patched;
using stores_tables::Scene;
using stores_tables::TextScene;
using stores_tables::whole_patch;
using testing_support::Call;
using testing_support::player_file_bytes;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;

TEST(PlayerStore, ReadsAndUpdatesExactlyTheAccountsRecord) {
  Scene scene;
  PlayerRecord record;
  read_player(scene.system, kAccount, kDir, record, scene.locks);
  EXPECT_EQ(record_bytes(record), scene.original.substr(kAccount * kRecordSize, kRecordSize));
  EXPECT_EQ(leftovers(scene.system), "");

  update_player(scene.system, kAccount, kDir, whole_patch(), scene.locks);
  EXPECT_EQ(scene.system.bytes(kPlayer), patched(scene.original));
  EXPECT_EQ(scene.system.calls(Call::write), 1);
  EXPECT_EQ(scene.system.calls(Call::sync), 1);
  EXPECT_EQ(leftovers(scene.system), "");
}

// The game holding other records, or reading this one, keeps no update or
// read of it waiting.
TEST(PlayerStore, OtherProcessesRangeLocksOfOtherRecordsOrSharedOnesAreNoObstacle) {
  Scene scene;
  scene.system.lock_range_as(1, kPlayer, 0, kRecordSize, platform::RangeLock::exclusive);
  scene.system.lock_range_as(2, kPlayer, 2 * kRecordSize, 0, platform::RangeLock::exclusive);
  scene.system.lock_range_as(3, kPlayer, kRecordSize, kRecordSize, platform::RangeLock::shared);
  PlayerRecord record;
  read_player(scene.system, kAccount, kDir, record, scene.locks);
  EXPECT_EQ(scene.system.calls(Call::range_lock), 2) << "the lock file's and the record's, at once";
  scene.system.end(3);
  update_player(scene.system, kAccount, kDir, whole_patch(), scene.locks);
  EXPECT_EQ(scene.system.bytes(kPlayer), patched(scene.original));
  EXPECT_EQ(scene.system.open_handles(), 0);
}

TEST(PlayerStore, AFileWithoutTheWholeRecordIsNoRecordAndLeftAlone) {
  for (const std::size_t size : {std::size_t{0}, kRecordSize, 2 * kRecordSize - 1}) {
    SCOPED_TRACE(size);
    ScriptedSystem system;
    const std::string bytes = player_file_bytes(2).substr(0, size);
    system.add_bytes(kPlayer, bytes);
    LockPolicy locks;
    PlayerRecord record;
    EXPECT_THROW(read_player(system, kAccount, kDir, record, locks), NoRecord);
    EXPECT_THROW(update_player(system, kAccount, kDir, whole_patch(), locks), NoRecord);
    EXPECT_EQ(system.bytes(kPlayer), bytes);
    EXPECT_EQ(system.calls(Call::write), 0);
    EXPECT_EQ(leftovers(system), "");
  }
}

// A text file this user may not write, in a directory where no file can be
// made, is refused with the reason no file could be made, and left alone.
TEST(TextStore, AnExportThatCanNeitherReplaceNorWriteLeavesTheFile) {
  TextScene scene(true);
  scene.system.read_only.insert(kText);
  EXPECT_EQ(scene.run(), kText + ": Permission denied");
  EXPECT_EQ(scene.system.bytes(kText), scene.old);
  std::vector<std::string> names;
  for (const auto& [name, id] : scene.system.files) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string>{kText});
  EXPECT_EQ(scene.system.open_handles(), 0);
}

}  // namespace
