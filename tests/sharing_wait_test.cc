// A file that another process keeps open without sharing (the game holding
// PLAYER.DAT deny-write, an editor the text file), against the scripted
// system: the player file's read and update, the import's read of the text
// file and the export's rename over it, while the other lets go in time,
// keeps the file too long, or an ending signal comes during the wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/player_file.h"
#include "files/text_file.h"
#include "lock/lock_policy.h"
#include "platform/system.h"
#include "record/record_patch.h"
#include "support/fixtures.h"
#include "support/scripted_system.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace {

using testing_support::player_file_bytes;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;

using Files = std::map<std::string, std::string>;

constexpr std::int16_t kAccount = 1;
const std::string kPlayer = "lord/player.dat";
const std::string kImported = "work/player1.txt";
// In a directory that nothing holds on the real disk either, where the
// export looks the name up as found.
const std::string kExported = "no-such-scripted-dir/heroform.1";
const std::string kSharedAwayWords =
    "The process cannot access the file because it is being used by another process";

// Every field of the record set to 0x5A.
RecordPatch whole_patch() {
  RecordPatch patch;
  patch.values.bytes.fill(0x5A);
  patch.set.set();
  return patch;
}

PlayerRecord patched_record() {
  PlayerRecord record;
  whole_patch().apply_to(record);
  return record;
}

const std::string kPlayerFile = player_file_bytes(3);
const std::string kOldRecord = kPlayerFile.substr(kAccount * kRecordSize, kRecordSize);
const std::string kOldText = format_text_form(kAccount, PlayerRecord{});

// One use of a file that another process may hold: the files there before,
// the work (what it read, for a read), and what it reads and leaves when
// it is done.
struct Use {
  const char* what;
  std::string held;
  Files before;
  std::function<std::string(ScriptedSystem&, LockPolicy&)> run;
  std::string read;
  Files after;
};

std::string updated_player_file() {
  PlayerRecord record = testing_support::record_at(kPlayerFile, kAccount);
  whole_patch().apply_to(record);
  return std::string(kPlayerFile)
      .replace(kAccount * kRecordSize, kRecordSize, record_bytes(record));
}

const std::vector<Use>& uses() {
  static const std::vector<Use> all = {
      {.what = "the player file's read",
       .held = kPlayer,
       .before = {{kPlayer, kPlayerFile}},
       .run =
           [](ScriptedSystem& disk, LockPolicy& locks) {
             PlayerRecord record;
             read_player(disk, kAccount, "lord/", record, locks);
             return record_bytes(record);
           },
       .read = kOldRecord,
       .after = {{kPlayer, kPlayerFile}}},
      {.what = "the player file's update",
       .held = kPlayer,
       .before = {{kPlayer, kPlayerFile}},
       .run =
           [](ScriptedSystem& disk, LockPolicy& locks) {
             update_player(disk, kAccount, "lord/", whole_patch(), locks);
             return std::string();
           },
       .read = {},
       .after = {{kPlayer, updated_player_file()}}},
      {.what = "the import's read of the text file",
       .held = kImported,
       .before = {{kImported, kOldText}},
       .run =
           [](ScriptedSystem& disk, LockPolicy& locks) {
             PlayerRecord record;
             read_text_form(disk, kImported, false, false, locks).apply_to(record);
             return format_text_form(kAccount, record);
           },
       .read = kOldText,
       .after = {{kImported, kOldText}}},
      {.what = "the export's rename over the text file",
       .held = kExported,
       .before = {{kExported, kOldText}},
       .run =
           [](ScriptedSystem& disk, LockPolicy&) {
             write_text_form(disk, kAccount, kExported, patched_record());
             return std::string();
           },
       .read = {},
       .after = {{kExported, format_text_form(kAccount, patched_record())}}},
  };
  return all;
}

// Every file there, with its bytes.
Files files_of(const ScriptedSystem& disk) {
  Files files;
  for (const auto& [name, id] : disk.files) files[name] = disk.bytes(name);
  return files;
}

// How the other process's hold ends, and what the run then does.
struct Hold {
  const char* what;
  std::int64_t until;      // the other lets go then
  std::int64_t ending_at;  // an ending signal comes then (-1: none)
  std::int64_t ends_at;    // the scripted clock when the run is over
  bool done;               // the work is done, or refused with nothing changed
};

const Hold kHolds[] = {
    {"the other lets go at 3 s", 3000, -1, 3000, true},
    {"the other keeps the file past 10 s", ScriptedSystem::kForever, -1, 10000, false},
    {"an ending signal at 2 s", ScriptedSystem::kForever, 2000, 2000, false},
};

TEST(SharingWait, AFileHeldWithoutSharingIsWaitedForTenSecondsUnlessAnEndingSignalComes) {
  for (const Use& use : uses()) {
    for (const Hold& hold : kHolds) {
      SCOPED_TRACE(std::string(use.what) + ", " + hold.what);
      ScriptedSystem disk;
      for (const auto& [name, bytes] : use.before) disk.add_bytes(name, bytes);
      disk.hold_unshared(use.held, hold.until);
      disk.ending_signal_at = hold.ending_at;
      LockPolicy locks;
      std::string read;
      std::string message;
      try {
        read = use.run(disk, locks);
      } catch (const Failure& failure) {
        message = failure.what();
        EXPECT_EQ(failure.lines().size(), 1u);
      }
      EXPECT_EQ(disk.clock, hold.ends_at);
      if (hold.done) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(read, use.read);
        EXPECT_EQ(files_of(disk), use.after);
      } else {
        EXPECT_EQ(message, use.held + ": " + kSharedAwayWords);
        EXPECT_EQ(files_of(disk), use.before);
      }
      EXPECT_EQ(disk.open_handles(), 0);
    }
  }
}

// Any other refusal (an SMB server's, say) is no sharing violation, and is
// reported at once.
TEST(SharingWait, AnotherRefusalIsReportedAtOnce) {
  ScriptedSystem disk;
  disk.add_bytes(kPlayer, kPlayerFile);
  disk.open_errors[kPlayer] = EBUSY;
  LockPolicy locks;
  PlayerRecord record;
  EXPECT_THROW(read_player(disk, kAccount, "lord/", record, locks), Failure);
  EXPECT_EQ(disk.clock, 0);
  EXPECT_EQ(disk.pauses, 0);
  EXPECT_EQ(files_of(disk), (Files{{kPlayer, kPlayerFile}}));
}

}  // namespace
