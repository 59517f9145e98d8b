// A run that meets a record another program holds gives the player file's
// lock file back while it waits, against the scripted system and its
// clock: a run of a free account takes the lock file meanwhile and is done
// at once; the waiting run takes both again in the usual order, within one
// bound counted from its first try, whoever holds the lock file between
// its tries. Every byte of every file is checked afterwards, the exact
// message, the clock, and that nothing of the runs' is left open.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "files/player_file.h"
#include "jobs/transaction.h"
#include "lock/lock_policy.h"
#include "platform/holder_wait.h"
#include "platform/system.h"
#include "record/record_patch.h"
#include "support/records.h"
#include "support/scripted_system.h"
#include "util/failure.h"

namespace {

using testing_support::player_file_bytes;
using testing_support::record_at;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;

const std::string kDir = "lord/";
const std::string kPlayer = "lord/player.dat";
const std::string kLock = "lord/player.daX";
constexpr std::int16_t kHeld = 1;  // the record the game holds
constexpr std::int16_t kFree = 2;  // a record no one holds
constexpr int kGame = 2;           // the process that holds record kHeld
constexpr int kOtherRun = 3;       // a run that holds the lock file a while

RecordPatch patch_of(std::uint8_t value) {
  RecordPatch patch;
  patch.values.bytes.fill(value);
  patch.set.set();
  return patch;
}

// The player file with record `account` patched with `value`.
std::string patched(std::string file, std::int16_t account, std::uint8_t value) {
  PlayerRecord record = record_at(file, static_cast<std::size_t>(account));
  patch_of(value).apply_to(record);
  file.replace(static_cast<std::size_t>(account) * kRecordSize, kRecordSize, record_bytes(record));
  return file;
}

struct Row {
  const char* name;
  std::int64_t game_lets_go_at;      // when the game gives record kHeld back
  std::int64_t free_run_at = -1;     // when a run of account kFree starts (-1: none)
  std::int64_t other_takes_at = -1;  // when another run takes the lock file (-1: never)
  std::int64_t other_leaves_at = ScriptedSystem::kForever;  // and gives it back
  std::optional<int> timeout_ms = std::nullopt;             // --timeout
  std::int64_t lock_file_held_till = -1;  // another run holds the lock file, alive, till then
  const char* why = nullptr;              // what the waiting run fails with; none: done
  std::int64_t ends_at = 0;               // the clock at the waiting run's end
};

const char* const kGaveUp =
    "lord/player.dat: record of account 1: locked by another program; gave up after 10 s";

const Row kRows[] = {
    {.name = "a run of a free account goes on while one waits",
     .game_lets_go_at = 3000,
     .free_run_at = 1000,
     .ends_at = 3000},
    {.name = "the lock file is taken again once another run gives it back",
     .game_lets_go_at = 3000,
     .other_takes_at = 500,
     .other_leaves_at = 5000,
     .ends_at = 5000},
    // The record is free at 3 s, but the lock file is another run's till
    // past the bound: the bound counts from the first try, the give-up is
    // the record lock's.
    {.name = "one bound across the tries",
     .game_lets_go_at = 3000,
     .other_takes_at = 500,
     .why = kGaveUp,
     .ends_at = platform::kHolderPatienceMs},
    {.name = "the game holds on",
     .game_lets_go_at = ScriptedSystem::kForever,
     .free_run_at = 1000,
     .why = kGaveUp,
     .ends_at = platform::kHolderPatienceMs},
    {.name = "--timeout bounds the lock file's wait too",
     .game_lets_go_at = 1000,
     .other_takes_at = 500,
     .timeout_ms = 2000,
     .why = "lord/player.dat: record of account 1: locked by another program; gave up after 2 s",
     .ends_at = 2000},
    // One deadline for the run from its first look: the lock file's wait
    // and the record's share it.
    {.name = "--timeout bounds the whole run: the lock file's wait, then the record's",
     .game_lets_go_at = ScriptedSystem::kForever,
     .timeout_ms = 2000,
     .lock_file_held_till = 1500,
     .why = "lord/player.dat: record of account 1: locked by another program; gave up after 2 s",
     .ends_at = 2000},
    {.name = "without --timeout a wait for a record keeps its 10 s within the run's 60 s",
     .game_lets_go_at = ScriptedSystem::kForever,
     .lock_file_held_till = 20000,
     .why = kGaveUp,
     .ends_at = 30000},
    {.name = "without --timeout the run's 60 s cut the record's wait short",
     .game_lets_go_at = ScriptedSystem::kForever,
     .lock_file_held_till = 55000,
     .why = kGaveUp,
     .ends_at = 60000},
};

TEST(HandBack, AWaitForARecordHoldsUpNoRunWhoseRecordsAreFree) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    ScriptedSystem system;
    const std::string original = player_file_bytes(4);
    system.add_bytes(kPlayer, original);
    system.lock_range_as(kGame, kPlayer, kHeld * kRecordSize, kRecordSize,
                         platform::RangeLock::exclusive);
    system.events.push_back({row.game_lets_go_at, [&] { system.end(kGame); }});

    if (row.lock_file_held_till >= 0) {
      system.add(kLock);
      system.hold(kLock, kOtherRun);
      system.events.push_back({row.lock_file_held_till, [&] {
                                 system.end(kOtherRun);
                                 system.remove_as_another(kLock);
                               }});
    }
    std::string free_failure = "never ran";
    std::int64_t free_took = -1;
    if (row.free_run_at >= 0) {
      system.events.push_back({row.free_run_at, [&] {
                                 EXPECT_EQ(system.files.count(kLock), 0U)
                                     << "the lock file is kept";
                                 const std::int64_t began = system.clock;
                                 LockPolicy locks;
                                 try {
                                   update_player(system, kFree, kDir, patch_of(0x22), locks);
                                   free_failure.clear();
                                 } catch (const Failure& failure) {
                                   free_failure = failure.what();
                                 }
                                 free_took = system.clock - began;
                               }});
    }
    if (row.other_takes_at >= 0) {
      system.events.push_back({row.other_takes_at, [&] {
                                 system.add(kLock);
                                 system.hold(kLock, kOtherRun);
                               }});
      system.events.push_back({row.other_leaves_at, [&] {
                                 system.end(kOtherRun);
                                 system.remove_as_another(kLock);
                               }});
    }

    LockPolicy locks;
    if (row.timeout_ms) locks.deadline = platform::Deadline(*row.timeout_ms);
    std::string why;
    try {
      update_player(system, kHeld, kDir, patch_of(0x11), locks);
    } catch (const Failure& failure) {
      why = failure.what();
    }

    std::string want = original;
    if (row.free_run_at >= 0) {
      EXPECT_EQ(free_failure, "");
      EXPECT_EQ(free_took, 0) << "the run of a free account waited";
      want = patched(want, kFree, 0x22);
    }
    EXPECT_EQ(why, row.why ? row.why : "");
    if (!row.why) want = patched(want, kHeld, 0x11);
    EXPECT_EQ(system.clock, row.ends_at);
    EXPECT_TRUE(system.bytes(kPlayer) == want) << "the player file is not as the runs leave it";
    const bool other_holds = row.other_takes_at >= 0 && row.other_leaves_at > system.clock;
    EXPECT_EQ(system.files.count(kLock), other_holds ? 1U : 0U);
    EXPECT_EQ(system.files.size(), other_holds ? 2U : 1U);
    EXPECT_EQ(system.open_handles(), 0);
  }
}

// Two runs of edits, interleaved at the moment one of them gives the lock
// file back to wait for a record: the result is that of one order of the
// two runs, never a mix. A revives every dead player; B, meanwhile, gives
// account 3 a room at the inn if it is dead, and kills account 4. A run
// that kept its first read's choice would revive 2 and 3 only, leaving 3
// alive at the inn and 4 dead, which neither order gives.
TEST(HandBack, TwoRunsInterleavedAtAHandBackEndAsInOneOrderOfThem) {
  constexpr std::size_t kDead = 154;  // PlayerDead
  constexpr std::size_t kInn = 155;
  std::string original = player_file_bytes(6);
  for (std::size_t account = 0; account < 6; ++account) {
    original[account * kRecordSize + kDead] = account == 2 || account == 3 ? 1 : 0;
    original[account * kRecordSize + kInn] = 0;
  }
  const auto a_lines =
      parse_edit_lines("--set PlayerDead=0 --where PlayerDead=1 all\n", "a", false);
  const auto b_lines =
      parse_edit_lines("--set Inn=1 --where PlayerDead=1 3\n--set PlayerDead=1 4\n", "b", false);
  const auto run = [](ScriptedSystem& system, const std::vector<EditLine>& lines) {
    LockPolicy locks;
    run_edit_lines(system, kDir, lines, EditOptions{}, locks);
  };
  const auto after = [&](bool a_first) {
    ScriptedSystem system;
    system.add_bytes(kPlayer, original);
    run(system, a_first ? a_lines : b_lines);
    run(system, a_first ? b_lines : a_lines);
    return system.bytes(kPlayer);
  };
  const std::string a_then_b = after(true);
  const std::string b_then_a = after(false);
  ASSERT_NE(a_then_b, b_then_a);

  ScriptedSystem system;
  system.add_bytes(kPlayer, original);
  // Once A has read its span and given its shared lock back, the game
  // locks record 2 for half a second; B runs while A waits for it.
  system.at_call(testing_support::Call::release_range_lock, 1, [&] {
    system.lock_range_as(kGame, kPlayer, 2 * kRecordSize, kRecordSize,
                         platform::RangeLock::exclusive);
    system.events.push_back({system.clock + 100, [&] { run(system, b_lines); }});
    system.events.push_back({system.clock + 500, [&] { system.end(kGame); }});
  });
  run(system, a_lines);
  const std::string both = system.bytes(kPlayer);
  EXPECT_TRUE(both == a_then_b || both == b_then_a) << "a mix of the two runs";
  EXPECT_TRUE(both == b_then_a) << "A made its choice before B ran";
  EXPECT_EQ(system.clock, 500) << "A waited for the game";
  EXPECT_EQ(system.files.size(), 1U);
  EXPECT_EQ(system.open_handles(), 0);
}

}  // namespace
