// The player file's stores against the scripted system: a record's read and
// update, other processes' range locks, and the bytes of every file
// afterwards; the tables of each call failing in turn (stores_tables.cc),
// of the waits for another process (wait_tables.cc) and of the text file's
// identity (identity_tables.cc), which the Windows build runs too, one
// test each.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "files/identity_tables.h"
#include "files/player_file.h"
#include "files/stores_tables.h"
#include "files/wait_tables.h"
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

// Each failure of a table on its own line.
void report(const stores_tables::TableResult& table) {
  EXPECT_GT(table.cases, 0);
  for (const std::string& failure : table.failures) ADD_FAILURE() << failure;
}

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

TEST(PlayerStore, AnUpdateWithAnyCallFailingWritesTheRecordWholeOrNotAtAll) {
  report(stores_tables::update_faults());
}

// A disk that fills part way through the record: the bytes written go
// back, or the Failure says that the record may be partly new.
TEST(PlayerStore, AWriteStoppedPartWayIsUndone) { report(stores_tables::update_part_way()); }

TEST(PlayerStore, AReadWithAnyCallFailingLeavesNothingOpenAndTheFileAsItWas) {
  report(stores_tables::read_faults());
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

TEST(PlayerStore, ASetOfManyRecordsWithAWriteFailingPartWayLeavesEveryRecordAsItWas) {
  report(stores_tables::set_faults());
}

TEST(TextStore, TheImportReadsTheWholeFileAndEveryFailureLeavesNothingOpen) {
  report(stores_tables::import_faults());
}

TEST(PlayerStore, TheListReadsEveryRecordInOrderAndAFailedBlockLeavesNothingOpen) {
  report(stores_tables::list_faults());
}

TEST(TextStore, TheExportRenamesTheWholeNewFileOverTheOldOrLeavesTheOld) {
  report(stores_tables::export_by_rename_faults());
}

TEST(TextStore, TheExportInPlacePutsTheOldBytesBackWhenAnyCallFails) {
  report(stores_tables::export_in_place_faults());
}

TEST(TextStore, AnExportInPlaceThatCannotPutTheOldBytesBackSaysSo) {
  report(stores_tables::export_put_back());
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

// Another process holding the very range: it lets go at 3 s, holds on
// past 10 s, or an ending signal comes at 2 s.
TEST(RangeWait, AnotherProcesssLockOfTheRangeIsWaitedForUntilItGoesTheBoundOrASignal) {
  report(wait_tables::range_waits());
}

// A file held without sharing: the same scenes, and a refusal of another kind.
TEST(SharingWait, AFileHeldWithoutSharingIsWaitedForTenSecondsUnlessAnEndingSignalComes) {
  report(wait_tables::sharing_waits());
}

TEST(TextIdentity, RefusesAnotherFileOfTheJobWithItsMessageInBothNameStyles) {
  report(identity_tables::text_identity());
}

}  // namespace
