// The player file's stores against the scripted system: every call of a
// record's read and update failing in turn, other processes' range locks,
// and the bytes of every file afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/accounts.h"
#include "files/player_edit.h"
#include "files/player_file.h"
#include "files/player_list.h"
#include "files/text_file.h"
#include "lock/lock_policy.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/scripted_system.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace {

using testing_support::Call;
using testing_support::call_name;
using testing_support::player_file_bytes;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;

const std::string kDir = "lord/";
const std::string kPlayer = "lord/player.dat";
const std::string kLockFile = "lord/player.daX";
constexpr std::int16_t kAccount = 1;

// A game directory of three records, one lock away from the store.
struct Scene {
  ScriptedSystem disk;
  std::string original = player_file_bytes(3);
  LockPolicy locks;
  Scene() { disk.add_bytes(kPlayer, original); }
};

// Every field of the record set to 0x5A.
RecordPatch whole_patch() {
  RecordPatch patch;
  patch.values.bytes.fill(0x5A);
  patch.set.set();
  return patch;
}

std::string patched(const std::string& file) {
  PlayerRecord record;
  std::copy_n(file.begin() + kAccount * kRecordSize, kRecordSize, record.bytes.begin());
  whole_patch().apply_to(record);
  return std::string(file).replace(kAccount * kRecordSize, kRecordSize, record_bytes(record));
}

// The calls a run makes, each kind with how many times.
std::vector<std::pair<Call, int>> calls_of(const std::vector<Call>& log) {
  std::vector<std::pair<Call, int>> seen;
  std::map<Call, int> counts;
  for (const Call call : log) seen.emplace_back(call, ++counts[call]);
  return seen;
}

// What is left once a run is over, whatever it did: no handle, no lock file.
// A lock file that cannot be removed is reported, and stays.
void expect_nothing_left(const ScriptedSystem& disk, Call failed = Call::open) {
  EXPECT_EQ(disk.open_handles(), 0);
  EXPECT_EQ(disk.files.count(kLockFile), failed == Call::remove_if_same ? 1u : 0u);
}

TEST(PlayerStore, ReadsAndUpdatesExactlyTheAccountsRecord) {
  Scene scene;
  PlayerRecord record;
  read_player(scene.disk, kAccount, kDir, record, scene.locks);
  EXPECT_EQ(record_bytes(record), scene.original.substr(kAccount * kRecordSize, kRecordSize));
  expect_nothing_left(scene.disk);

  update_player(scene.disk, kAccount, kDir, whole_patch(), scene.locks);
  EXPECT_EQ(scene.disk.bytes(kPlayer), patched(scene.original));
  EXPECT_EQ(scene.disk.calls(Call::write), 1);
  EXPECT_EQ(scene.disk.calls(Call::sync), 1);
  expect_nothing_left(scene.disk);
}

// Each call of the update, failing in its turn: the record is new whole or
// old whole, the Failure names the player file once and says which, and
// nothing is left open or locked. A failed lock (of the lock file, of the
// range) is done without, as on a file system that has none.
TEST(PlayerStore, AnUpdateWithAnyCallFailingWritesTheRecordWholeOrNotAtAll) {
  Scene clean;
  update_player(clean.disk, kAccount, kDir, whole_patch(), clean.locks);
  const std::string done = clean.disk.bytes(kPlayer);
  for (const auto& [call, nth] : calls_of(clean.disk.log)) {
    SCOPED_TRACE(std::string(call_name(call)) + " #" + std::to_string(nth));
    Scene scene;
    scene.disk.fail(call, nth, EIO);
    std::string message;
    try {
      update_player(scene.disk, kAccount, kDir, whole_patch(), scene.locks);
    } catch (const Failure& failure) {
      message = failure.what();
      ASSERT_EQ(failure.lines().size(), 1u);
    }
    // Done, or refused with nothing changed (by the lock protocol, too),
    // or written but said to be unconfirmed.
    const std::string& now = scene.disk.bytes(kPlayer);
    if (message.empty()) {
      EXPECT_EQ(now, done);
    } else {
      EXPECT_TRUE(message.starts_with(kPlayer) || message.starts_with(kLockFile)) << message;
      EXPECT_TRUE(message.ends_with(": Input/output error")) << message;
      const bool unconfirmed = message.find("not confirmed") != std::string::npos;
      EXPECT_EQ(now, unconfirmed ? done : scene.original) << message;
    }
    if (call == Call::open_regular || call == Call::read || call == Call::reserve ||
        call == Call::write || call == Call::sync || call == Call::close) {
      EXPECT_FALSE(message.empty());
    }
    expect_nothing_left(scene.disk, call);
  }
}

// A disk that fills part way through the record: the bytes written go back.
TEST(PlayerStore, AWriteStoppedPartWayIsUndone) {
  for (const std::size_t kept :
       {std::size_t{0}, std::size_t{1}, std::size_t{100}, kRecordSize - 1}) {
    SCOPED_TRACE(kept);
    Scene scene;
    scene.disk.fail_write_part_way(1, kept, ENOSPC);
    try {
      update_player(scene.disk, kAccount, kDir, whole_patch(), scene.locks);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()),
                kPlayer + ": record of account 1 unchanged: No space left on device");
    }
    EXPECT_EQ(scene.disk.bytes(kPlayer), scene.original);
    EXPECT_EQ(scene.disk.calls(Call::write), kept == 0 ? 1 : 2);
    expect_nothing_left(scene.disk);
  }
}

// The undo failing too: the Failure says that the record may be partly new.
TEST(PlayerStore, AnUndoThatFailsSaysTheRecordMayBePartlyNew) {
  Scene scene;
  scene.disk.fail_write_part_way(1, 100, ENOSPC);
  scene.disk.fail(Call::write, 2, EIO);
  try {
    update_player(scene.disk, kAccount, kDir, whole_patch(), scene.locks);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              kPlayer + ": record of account 1 may be partly new: No space left on device");
  }
  const std::string part = patched(scene.original).substr(kAccount * kRecordSize, 100);
  EXPECT_EQ(scene.disk.bytes(kPlayer),
            std::string(scene.original).replace(kAccount * kRecordSize, 100, part));
  expect_nothing_left(scene.disk);
}

TEST(PlayerStore, AReadWithAnyCallFailingLeavesNothingOpenAndTheFileAsItWas) {
  Scene clean;
  PlayerRecord record;
  read_player(clean.disk, kAccount, kDir, record, clean.locks);
  for (const auto& [call, nth] : calls_of(clean.disk.log)) {
    SCOPED_TRACE(std::string(call_name(call)) + " #" + std::to_string(nth));
    Scene scene;
    scene.disk.fail(call, nth, EIO);
    PlayerRecord got;
    try {
      read_player(scene.disk, kAccount, kDir, got, scene.locks);
      EXPECT_EQ(record_bytes(got), scene.original.substr(kAccount * kRecordSize, kRecordSize));
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()).find(kPlayer), 0u) << failure.what();
      EXPECT_EQ(failure.lines().size(), 1u);
    }
    EXPECT_EQ(scene.disk.bytes(kPlayer), scene.original);
    expect_nothing_left(scene.disk, call);
  }
}

// The game holding other records, or reading this one, keeps no update or
// read of it waiting.
TEST(PlayerStore, OtherProcessesRangeLocksOfOtherRecordsOrSharedOnesAreNoObstacle) {
  Scene scene;
  scene.disk.lock_range_as(1, kPlayer, 0, kRecordSize, platform::RangeLock::exclusive);
  scene.disk.lock_range_as(2, kPlayer, 2 * kRecordSize, 0, platform::RangeLock::exclusive);
  scene.disk.lock_range_as(3, kPlayer, kRecordSize, kRecordSize, platform::RangeLock::shared);
  PlayerRecord record;
  read_player(scene.disk, kAccount, kDir, record, scene.locks);
  EXPECT_EQ(scene.disk.calls(Call::range_lock), 2) << "the lock file's and the record's, at once";
  scene.disk.end(3);
  update_player(scene.disk, kAccount, kDir, whole_patch(), scene.locks);
  EXPECT_EQ(scene.disk.bytes(kPlayer), patched(scene.original));
  EXPECT_EQ(scene.disk.open_handles(), 0);
}

TEST(PlayerStore, AFileWithoutTheWholeRecordIsNoRecordAndLeftAlone) {
  for (const std::size_t size : {std::size_t{0}, kRecordSize, 2 * kRecordSize - 1}) {
    SCOPED_TRACE(size);
    ScriptedSystem disk;
    const std::string bytes = player_file_bytes(2).substr(0, size);
    disk.add_bytes(kPlayer, bytes);
    LockPolicy locks;
    PlayerRecord record;
    EXPECT_THROW(read_player(disk, kAccount, kDir, record, locks), NoRecord);
    EXPECT_THROW(update_player(disk, kAccount, kDir, whole_patch(), locks), NoRecord);
    EXPECT_EQ(disk.bytes(kPlayer), bytes);
    EXPECT_EQ(disk.calls(Call::write), 0);
    expect_nothing_left(disk);
  }
}

// --set of every record of a file of several write blocks: a write failing
// part way through any block, or the sync or close after, leaves every
// record as it was, or all of them new and said to be unconfirmed.
TEST(PlayerStore, ASetOfManyRecordsWithAWriteFailingPartWayLeavesEveryRecordAsItWas) {
  const std::vector<AccountChoice> every{*parse_account("all")};
  const auto change = [](std::int64_t, PlayerRecord& record) { record.bytes[5] ^= 0xFF; };
  const std::string original = player_file_bytes(2500);
  std::string done = original;
  for (std::size_t at = 5; at < done.size(); at += kRecordSize) done[at] ^= '\xFF';
  struct Case {
    int write;
    std::size_t kept;
    Call other;  // a later call that fails, if not the write
  };
  for (const Case& c : std::vector<Case>{{1, 0, Call::write},
                                         {1, 1000, Call::write},
                                         {2, 0, Call::write},
                                         {2, 5 * kRecordSize + 7, Call::write},
                                         {3, 100, Call::write},
                                         {0, 0, Call::sync},
                                         {0, 0, Call::close}}) {
    SCOPED_TRACE("write " + std::to_string(c.write) + " keeping " + std::to_string(c.kept) +
                 " or " + call_name(c.other));
    ScriptedSystem disk;
    disk.add_bytes(kPlayer, original);
    LockPolicy locks;
    if (c.write > 0) disk.fail_write_part_way(c.write, c.kept, ENOSPC);
    if (c.other != Call::write) disk.fail(c.other, 1, EIO);
    std::string message;
    try {
      update_chosen(disk, kDir, every, locks, change);
    } catch (const Failure& failure) {
      message = failure.what();
    }
    if (c.write > 0) {
      EXPECT_EQ(message,
                kPlayer + ": records of accounts 0 to 2499 unchanged: No space left on device");
      EXPECT_EQ(disk.bytes(kPlayer), original);
      EXPECT_EQ(disk.calls(Call::sync), 0);
    } else {
      EXPECT_EQ(
          message,
          kPlayer + ": new records written but not confirmed on the disk: Input/output error");
      EXPECT_EQ(disk.bytes(kPlayer), done);
    }
    expect_nothing_left(disk);
  }
  ScriptedSystem disk;
  disk.add_bytes(kPlayer, original);
  LockPolicy locks;
  update_chosen(disk, kDir, every, locks, change);
  EXPECT_EQ(disk.bytes(kPlayer), done);
  EXPECT_EQ(disk.calls(Call::write), 3) << "blocks of 1024 records";
  const ChosenRecords read = read_chosen(disk, kDir, every, false, locks);
  EXPECT_EQ(read.accounts.size(), 2500u);
  expect_nothing_left(disk);
}

// The import's reading of the text file: the patch it gives, and each of
// its calls failing in turn.
TEST(TextStore, TheImportReadsTheWholeFileAndEveryFailureLeavesNothingOpen) {
  const std::string text_name = "work/player1.txt";
  const std::string text = format_text_form(1, PlayerRecord{});
  ScriptedSystem clean;
  clean.add_bytes(text_name, text);
  LockPolicy locks;
  const RecordPatch patch = read_text_form(clean, text_name, false, false, locks);
  EXPECT_TRUE(patch.set.any());
  PlayerRecord imported;
  patch.apply_to(imported);
  EXPECT_EQ(format_text_form(1, imported), text);
  EXPECT_EQ(clean.open_handles(), 0);
  for (const auto& [call, nth] : calls_of(clean.log)) {
    SCOPED_TRACE(std::string(call_name(call)) + " #" + std::to_string(nth));
    ScriptedSystem disk;
    disk.add_bytes(text_name, text);
    disk.fail(call, nth, EIO);
    try {
      read_text_form(disk, text_name, false, false, locks);
      EXPECT_NE(call, Call::read_some);
    } catch (const UnopenedTextFile& failure) {
      EXPECT_EQ(call, Call::open_regular);
      EXPECT_EQ(std::string(failure.what()).find(text_name), 0u) << failure.what();
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()).find(text_name), 0u) << failure.what();
    }
    EXPECT_EQ(disk.bytes(text_name), text);
    EXPECT_EQ(disk.open_handles(), 0);
    EXPECT_EQ(disk.files.count("work/player1.txX"), call == Call::remove_if_same ? 1u : 0u);
  }
}

// The list's reading of every record in blocks, and a read of the second
// block failing.
TEST(PlayerStore, TheListReadsEveryRecordInOrderAndAFailedBlockLeavesNothingOpen) {
  const std::string original = player_file_bytes(2500) + "cut";
  for (const int failing : {0, 1, 2, 3}) {
    SCOPED_TRACE(failing);
    ScriptedSystem disk;
    disk.add_bytes(kPlayer, original);
    if (failing > 0) disk.fail(Call::read, failing, EIO);
    LockPolicy locks;
    std::string read;
    std::int64_t next = 0;
    try {
      read_all_players(disk, kDir, locks, [&](std::int64_t account, const PlayerRecord& record) {
        EXPECT_EQ(account, next++);
        read += record_bytes(record);
      });
      EXPECT_EQ(failing, 0);
      EXPECT_EQ(read, original.substr(0, 2500 * kRecordSize));
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), kPlayer + ": Input/output error");
      EXPECT_EQ(read.size(), static_cast<std::size_t>(failing - 1) * 1024 * kRecordSize);
    }
    EXPECT_EQ(disk.bytes(kPlayer), original);
    expect_nothing_left(disk);
  }
}

// The export's text file, in a directory that nothing else holds (the name
// is looked up as found on the real disk too, where it is nowhere).
const std::string kTextDir = "no-such-scripted-dir/";
const std::string kText = kTextDir + "heroform.1";

// The export of the record set all to 0x5A, and a longer old text file, so
// that a write in place has to cut the file.
struct TextScene {
  ScriptedSystem disk;
  PlayerRecord record;
  std::string fresh;
  std::string old = format_text_form(kAccount, PlayerRecord{}) + "an older, longer file\r\n";
  explicit TextScene(bool in_place) {
    whole_patch().apply_to(record);
    fresh = format_text_form(kAccount, record);
    disk.add_bytes(kText, old);
    disk.set_mode(kText, 0600);
    if (in_place) disk.closed_directories.insert(kTextDir);
  }
  // The export, and its error if it fails: named once, by the text file.
  std::string run() {
    try {
      write_text_form(disk, kAccount, kText, record);
      return {};
    } catch (const Failure& failure) {
      const std::string message = failure.what();
      EXPECT_EQ(message.find(kText), 0u) << message;
      EXPECT_EQ(message.find(kText, 1), std::string::npos) << message;
      return message;
    }
  }
  // Only the text file is left in its directory, and no handle open.
  void expect_only_the_text_file() const {
    std::vector<std::string> names;
    for (const auto& [name, id] : disk.files) names.push_back(name);
    EXPECT_EQ(names, std::vector<std::string>{kText});
    EXPECT_EQ(disk.open_handles(), 0);
  }
};

// The export by a rename over the old text file: the new file gets its
// permissions, and with each call failing in turn the text file is the old
// one byte for byte, or the whole new one where only the rename's sync
// failed; no temporary file is left.
TEST(TextStore, TheExportRenamesTheWholeNewFileOverTheOldOrLeavesTheOld) {
  TextScene clean(false);
  EXPECT_EQ(clean.run(), "");
  EXPECT_EQ(clean.disk.bytes(kText), clean.fresh);
  EXPECT_EQ(clean.disk.mode(kText), 0600u);
  EXPECT_EQ(clean.disk.calls(Call::rename), 1);
  clean.expect_only_the_text_file();
  for (const auto& [call, nth] : calls_of(clean.disk.log)) {
    SCOPED_TRACE(std::string(call_name(call)) + " #" + std::to_string(nth));
    TextScene scene(false);
    scene.disk.fail(call, nth, EIO);
    const std::string message = scene.run();
    EXPECT_NE(message, "");
    if (call == Call::sync_directory) {
      EXPECT_EQ(message, kText + ": written but not confirmed on the disk: Input/output error");
      EXPECT_EQ(scene.disk.bytes(kText), scene.fresh);
    } else {
      EXPECT_EQ(message, kText + ": Input/output error");
      EXPECT_EQ(scene.disk.bytes(kText), scene.old);
      EXPECT_EQ(scene.disk.mode(kText), 0600u);
    }
    scene.expect_only_the_text_file();
  }
}

// Where no file can be made beside it, the text file is written in place:
// with each call failing in turn it is the old file byte for byte (the old
// bytes put back where the write or the cut failed), or the whole new one
// where only its sync or close failed, or its lock could not be had.
TEST(TextStore, TheExportInPlacePutsTheOldBytesBackWhenAnyCallFails) {
  TextScene clean(true);
  EXPECT_EQ(clean.run(), "");
  EXPECT_EQ(clean.disk.bytes(kText), clean.fresh);
  EXPECT_EQ(clean.disk.calls(Call::rename), 0);
  EXPECT_EQ(clean.disk.calls(Call::truncate), 1);
  clean.expect_only_the_text_file();
  for (const auto& [call, nth] : calls_of(clean.disk.log)) {
    SCOPED_TRACE(std::string(call_name(call)) + " #" + std::to_string(nth));
    TextScene scene(true);
    scene.disk.fail(call, nth, EIO);
    const std::string message = scene.run();
    // A file system that cannot lock is warned about, and written all the same.
    const bool unlocked = call == Call::range_lock;
    EXPECT_EQ(message.empty(), unlocked) << message;
    EXPECT_EQ(message.find("left incomplete"), std::string::npos) << message;
    const bool written = unlocked || call == Call::sync || call == Call::close;
    EXPECT_EQ(scene.disk.bytes(kText), written ? scene.fresh : scene.old);
    scene.expect_only_the_text_file();
  }
}

// A write in place that stops part way, or a cut that fails, is undone; only
// when the putting back fails too does the error say that the file is left
// incomplete.
TEST(TextStore, AnExportInPlaceThatCannotPutTheOldBytesBackSaysSo) {
  struct Case {
    const char* what;
    std::function<void(ScriptedSystem&)> faults;
    bool put_back;
  };
  const std::vector<Case> cases = {
      {"write part way", [](ScriptedSystem& d) { d.fail_write_part_way(1, 100, ENOSPC); }, true},
      {"cut", [](ScriptedSystem& d) { d.fail(Call::truncate, 1, EIO); }, true},
      {"write part way, put back",
       [](ScriptedSystem& d) {
         d.fail_write_part_way(1, 100, ENOSPC);
         d.fail(Call::write, 2, EIO);
       },
       false},
      {"cut, put back",
       [](ScriptedSystem& d) {
         d.fail(Call::truncate, 1, EIO);
         d.fail(Call::write, 2, EIO);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextScene scene(true);
    c.faults(scene.disk);
    const std::string message = scene.run();
    if (c.put_back) {
      EXPECT_EQ(message.find("left incomplete"), std::string::npos) << message;
      EXPECT_EQ(scene.disk.bytes(kText), scene.old);
    } else {
      EXPECT_EQ(message.find(kText + ": rewritten in place but left incomplete: "), 0u) << message;
      EXPECT_NE(scene.disk.bytes(kText), scene.old);
    }
    scene.expect_only_the_text_file();
  }
}

// A text file this user may not write, in a directory where no file can be
// made, is refused with the reason no file could be made, and left alone.
TEST(TextStore, AnExportThatCanNeitherReplaceNorWriteLeavesTheFile) {
  TextScene scene(true);
  scene.disk.read_only.insert(kText);
  EXPECT_EQ(scene.run(), kText + ": Permission denied");
  EXPECT_EQ(scene.disk.bytes(kText), scene.old);
  scene.expect_only_the_text_file();
}

}  // namespace
