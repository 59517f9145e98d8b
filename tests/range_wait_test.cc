// The wait for another process's range lock of the very range a run locks,
// against the scripted system and its clock: the update of one record,
// --set of several, the export in place of the text file and the read of a
// record, with the other process letting go, holding on past the patience,
// or an ending signal coming meanwhile. Every byte of every file is checked
// afterwards, and that nothing of the run's is left open or locked.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files/accounts.h"
#include "files/player_edit.h"
#include "files/player_file.h"
#include "files/text_file.h"
#include "lock/lock_policy.h"
#include "lock/range_lock.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/scripted_system.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace {

using platform::RangeLock;
using testing_support::Call;
using testing_support::player_file_bytes;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;

const std::string kDir = "lord/";
const std::string kPlayer = "lord/player.dat";
// The text file, in a directory where no file can be made: the export
// writes it in place, under its exclusive lock. (Its name is looked up on
// the real disk too, where it is nowhere.)
const std::string kTextDir = "no-such-scripted-dir/";
const std::string kText = kTextDir + "heroform.1";
constexpr std::int16_t kAccount = 1;
constexpr int kOther = 2;  // the process that holds the range

enum class Job { read_one, update_one, set_every, export_in_place };

// What the other process holds, and what becomes of it.
struct Row {
  const char* name;
  Job job;
  RangeLock held;
  std::int64_t lets_go_at = -1;        // when the other process ends (-1: never)
  std::int64_t ending_signal_at = -1;  // when an ending signal comes (-1: none)
  const char* why = nullptr;           // what the run fails with, after its name; none: done
  std::int64_t waited = 0;             // the clock at the end of the run
};

// Every field of the record set to 0x5A.
RecordPatch whole_patch() {
  RecordPatch patch;
  patch.values.bytes.fill(0x5A);
  patch.set.set();
  return patch;
}

// Three records, and a text file longer than the export's lines.
struct Scene {
  ScriptedSystem disk;
  LockPolicy locks;
  std::map<std::string, std::string> files;  // as they are before the run
  PlayerRecord exported;
  PlayerRecord read;

  explicit Scene(const Row& row) {
    whole_patch().apply_to(exported);
    files[kPlayer] = player_file_bytes(3);
    files[kText] = format_text_form(kAccount, PlayerRecord{}) + "an older, longer file\r\n";
    for (const auto& [name, bytes] : files) disk.add_bytes(name, bytes);
    disk.closed_directories.insert(kTextDir);
    if (row.job == Job::export_in_place) {
      disk.lock_range_as(kOther, kText, 0, platform::kToAnyEnd, row.held);
    } else {
      disk.lock_range_as(kOther, kPlayer, kAccount * kRecordSize, kRecordSize, row.held);
    }
    if (row.lets_go_at >= 0) disk.events.push_back({row.lets_go_at, [this] { disk.end(kOther); }});
    disk.ending_signal_at = row.ending_signal_at;
  }

  // The job, and its error if it fails.
  std::string run(Job job) {
    try {
      switch (job) {
        case Job::read_one:
          read_player(disk, kAccount, kDir, read, locks);
          break;
        case Job::update_one:
          update_player(disk, kAccount, kDir, whole_patch(), locks);
          break;
        case Job::set_every:
          update_chosen(disk, kDir, {*parse_account("all")}, locks,
                        [](std::int64_t, PlayerRecord& record) { record.bytes[5] ^= 0xFF; });
          break;
        case Job::export_in_place:
          write_text_form(disk, kAccount, kText, exported);
          break;
      }
      return {};
    } catch (const Failure& failure) {
      return failure.what();
    }
  }

  // The files as the job leaves them when it is done.
  std::map<std::string, std::string> done(Job job) const {
    std::map<std::string, std::string> after = files;
    std::string& player = after[kPlayer];
    switch (job) {
      case Job::read_one:
        break;
      case Job::update_one: {
        PlayerRecord record = testing_support::record_at(player, kAccount);
        whole_patch().apply_to(record);
        player.replace(kAccount * kRecordSize, kRecordSize, record_bytes(record));
        break;
      }
      case Job::set_every:
        for (std::size_t at = 5; at < player.size(); at += kRecordSize) player[at] ^= '\xFF';
        break;
      case Job::export_in_place:
        after[kText] = format_text_form(kAccount, exported);
        break;
    }
    return after;
  }

  // Every file by name, with its bytes: the lock file is gone, no other is made.
  std::map<std::string, std::string> now() const {
    std::map<std::string, std::string> present;
    for (const auto& [name, id] : disk.files) present[name] = disk.bytes(name);
    return present;
  }
};

// The name a job's failure begins with: the range it waited for.
std::string range_name(Job job) {
  switch (job) {
    case Job::read_one:
    case Job::update_one:
      return kPlayer + ": record of account 1";
    case Job::set_every:
      return kPlayer + ": records of accounts 0 to 2";
    case Job::export_in_place:
      return kText;
  }
  return {};
}

const char* const kGaveUp = "locked by another program; gave up after 10 s";

const std::vector<Row> kRows = {
    // The other process lets go at 3 s: the job is done then.
    {.name = "update, the game lets go",
     .job = Job::update_one,
     .held = RangeLock::exclusive,
     .lets_go_at = 3000,
     .waited = 3000},
    {.name = "set, the game lets go",
     .job = Job::set_every,
     .held = RangeLock::exclusive,
     .lets_go_at = 3000,
     .waited = 3000},
    {.name = "export, an import lets go",
     .job = Job::export_in_place,
     .held = RangeLock::shared,
     .lets_go_at = 3000,
     .waited = 3000},
    {.name = "read, the game lets go",
     .job = Job::read_one,
     .held = RangeLock::exclusive,
     .lets_go_at = 3000,
     .waited = 3000},
    // It holds on past the patience: the job gives up, nothing changed.
    {.name = "update, the game holds on",
     .job = Job::update_one,
     .held = RangeLock::exclusive,
     .lets_go_at = 20000,
     .why = kGaveUp,
     .waited = kRangeLockPatienceMs},
    {.name = "set, the game holds on",
     .job = Job::set_every,
     .held = RangeLock::exclusive,
     .why = kGaveUp,
     .waited = kRangeLockPatienceMs},
    {.name = "export, an import holds on",
     .job = Job::export_in_place,
     .held = RangeLock::shared,
     .why = kGaveUp,
     .waited = kRangeLockPatienceMs},
    // An ending signal at 2 s ends the wait there, nothing changed.
    {.name = "update, an ending signal",
     .job = Job::update_one,
     .held = RangeLock::exclusive,
     .lets_go_at = 3000,
     .ending_signal_at = 2000,
     .why = "interrupted",
     .waited = 2000},
    {.name = "set, an ending signal",
     .job = Job::set_every,
     .held = RangeLock::exclusive,
     .ending_signal_at = 2000,
     .why = "interrupted",
     .waited = 2000},
    {.name = "export, an ending signal",
     .job = Job::export_in_place,
     .held = RangeLock::shared,
     .ending_signal_at = 2000,
     .why = "interrupted",
     .waited = 2000},
    // A shared holder keeps no read waiting, an ending signal to come neither.
    {.name = "read, the game reads too",
     .job = Job::read_one,
     .held = RangeLock::shared,
     .ending_signal_at = 2000},
};

TEST(RangeWait, AnotherProcesssLockOfTheRangeIsWaitedForUntilItGoesTheBoundOrASignal) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Scene scene(row);
    testing::internal::CaptureStderr();
    const std::string message = scene.run(row.job);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (row.why != nullptr) {
      EXPECT_EQ(message, range_name(row.job) + ": " + row.why);
      EXPECT_EQ(scene.now(), scene.files);
      EXPECT_EQ(scene.disk.calls(Call::write) + scene.disk.calls(Call::write_all), 0);
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(scene.now(), scene.done(row.job));
    }
    if (row.job == Job::read_one && row.why == nullptr) {
      EXPECT_EQ(record_bytes(scene.read),
                scene.files[kPlayer].substr(kAccount * kRecordSize, kRecordSize));
    }
    EXPECT_EQ(scene.disk.open_handles(), 0);
    // The clock moves only in the wait's pauses, a poll at a time.
    EXPECT_GE(scene.disk.clock, row.waited);
    EXPECT_LE(scene.disk.clock, row.waited + kRangeLockPollMs);
    if (row.waited == 0) {
      EXPECT_EQ(scene.disk.pauses, 0);
    }
  }
}

}  // namespace
