// The waits for another process, against the scripted system and its
// clock: for its range lock of the very range a run locks, and for a file
// that it keeps open without sharing, while it lets go in time, holds on
// past the patience, or an ending signal comes meanwhile. Every byte of
// every file is checked afterwards, the exact message, the clock's bound,
// and that nothing of the run's is left open or locked.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/accounts.h"
#include "files/player_edit.h"
#include "files/player_file.h"
#include "files/text_file.h"
#include "lock/lock_policy.h"
#include "platform/holder_wait.h"
#include "platform/system.h"
#include "record/record_patch.h"
#include "support/records.h"
#include "support/scripted_system.h"
#include "support/stderr_capture.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace wait_tables {
namespace {

using platform::RangeLock;
using testing_support::Call;
using testing_support::player_file_bytes;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;

using Files = std::map<std::string, std::string>;

constexpr std::int16_t kAccount = 1;
const std::string kDir = "lord/";
const std::string kPlayer = "lord/player.dat";
// The text file, in a directory where no file can be made: the export
// writes it in place, under its exclusive lock.
const std::string kTextDir = "text-dir/";
const std::string kText = kTextDir + "heroform.1";
const std::string kImported = "work/player1.txt";

// How the files `got` differ from `want`, file by file, or empty.
std::string files_difference(const Files& got, const Files& want) {
  std::string differs;
  const auto add = [&differs](const std::string& text) {
    differs += (differs.empty() ? "" : "; ") + text;
  };
  for (const auto& [name, bytes] : want) {
    const auto there = got.find(name);
    if (there == got.end()) {
      add(name + " is gone");
    } else if (there->second != bytes) {
      const std::string& now = there->second;
      const auto [at, ignored] = std::mismatch(now.begin(), now.end(), bytes.begin(), bytes.end());
      add(name + " is " + std::to_string(now.size()) + " bytes, not " +
          std::to_string(bytes.size()) + ", first differing at byte " +
          std::to_string(at - now.begin()));
    }
  }
  for (const auto& [name, bytes] : got) {
    if (want.count(name) == 0) add(name + " is there, and should not be");
  }
  return differs;
}

// A failure where the files are not `want` (`what`).
void expect_files(const Files& got, const Files& want, const std::string& what) {
  const std::string differs = files_difference(got, want);
  EXPECT_TRUE(differs.empty()) << "the files are not " + what + ": " + differs;
}

// Every file by name, with its bytes: no lock file is left, no other made.
Files files_of(const ScriptedSystem& system) {
  Files files;
  for (const auto& [name, id] : system.files) files[name] = system.bytes(name);
  return files;
}

void expect_no_handle(const ScriptedSystem& system) {
  EXPECT_EQ(system.open_handles(), 0) << "handles left open";
}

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

// --- The wait for another process's range lock ---

constexpr int kOther = 2;  // the process that holds the range

enum class Job { read_one, update_one, set_every, export_in_place };

// What the other process holds, and what becomes of it.
struct RangeRow {
  const char* name;
  Job job;
  RangeLock held;
  std::int64_t lets_go_at = -1;        // when the other process ends (-1: never)
  std::int64_t ending_signal_at = -1;  // when an ending signal comes (-1: none)
  const char* why = nullptr;           // what the run fails with, after its name; none: done
  std::int64_t waited = 0;             // the clock at the end of the run
};

// Three records, and a text file longer than the export's lines.
struct RangeScene {
  ScriptedSystem system;
  LockPolicy locks;
  Files files;  // as they are before the run
  PlayerRecord read;

  explicit RangeScene(const RangeRow& row) {
    files[kPlayer] = player_file_bytes(3);
    files[kText] = format_text_form(kAccount, PlayerRecord{}) + "an older, longer file\r\n";
    for (const auto& [name, bytes] : files) system.add_bytes(name, bytes);
    system.closed_directories.insert(kTextDir);
    if (row.job == Job::export_in_place) {
      system.lock_range_as(kOther, kText, 0, platform::kToAnyEnd, row.held);
    } else {
      system.lock_range_as(kOther, kPlayer, kAccount * kRecordSize, kRecordSize, row.held);
    }
    if (row.lets_go_at >= 0)
      system.events.push_back({row.lets_go_at, [this] { system.end(kOther); }});
    system.ending_signal_at = row.ending_signal_at;
  }

  // The job, and its error if it fails.
  std::string run(Job job) {
    try {
      switch (job) {
        case Job::read_one:
          read_player(system, kAccount, kDir, read, locks);
          break;
        case Job::update_one:
          update_player(system, kAccount, kDir, whole_patch(), locks);
          break;
        case Job::set_every:
          update_chosen(system, kDir, {*parse_account("all")}, locks,
                        [](std::int64_t, PlayerRecord& record) { record.bytes[5] ^= 0xFF; });
          break;
        case Job::export_in_place:
          write_text_form(system, kAccount, kText, patched_record());
          break;
      }
      return {};
    } catch (const Failure& failure) {
      exit_code = failure.exit_code();
      return failure.what();
    }
  }
  int exit_code = 0;  // the failure's, if the job failed

  // The files as the job leaves them when it is done.
  Files done(Job job) const {
    Files after = files;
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
        after[kText] = format_text_form(kAccount, patched_record());
        break;
    }
    return after;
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

const RangeRow kRangeRows[] = {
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
     .waited = platform::kHolderPatienceMs},
    {.name = "set, the game holds on",
     .job = Job::set_every,
     .held = RangeLock::exclusive,
     .why = kGaveUp,
     .waited = platform::kHolderPatienceMs},
    {.name = "export, an import holds on",
     .job = Job::export_in_place,
     .held = RangeLock::shared,
     .why = kGaveUp,
     .waited = platform::kHolderPatienceMs},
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

// --- The wait for a file held without sharing ---

// The words that the code gives for a sharing violation, which depend on
// the build: on Windows the system's own sentence (in its language, in
// UTF-8; wine's is "Sharing violation."), without its full stop and line
// end; elsewhere the words that Windows has for it.
std::string shared_away_words() {
#ifdef _WIN32
  wchar_t text[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           ERROR_SHARING_VIOLATION, 0, text, 512, nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.')) --n;
  return platform::utf8_of({text, n});
#else
  return "The process cannot access the file because it is being used by another process";
#endif
}

const std::string kPlayerFile = player_file_bytes(3);
const std::string kOldRecord = kPlayerFile.substr(kAccount * kRecordSize, kRecordSize);
const std::string kOldText = format_text_form(kAccount, PlayerRecord{});
// The text file the export replaces by rename.
const std::string kExported = kText;

std::string updated_player_file() {
  PlayerRecord record = testing_support::record_at(kPlayerFile, kAccount);
  whole_patch().apply_to(record);
  return std::string(kPlayerFile)
      .replace(kAccount * kRecordSize, kRecordSize, record_bytes(record));
}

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

const std::vector<Use>& uses() {
  static const std::vector<Use> all = {
      {.what = "the player file's read",
       .held = kPlayer,
       .before = {{kPlayer, kPlayerFile}},
       .run =
           [](ScriptedSystem& system, LockPolicy& locks) {
             PlayerRecord record;
             read_player(system, kAccount, kDir, record, locks);
             return record_bytes(record);
           },
       .read = kOldRecord,
       .after = {{kPlayer, kPlayerFile}}},
      {.what = "the player file's update",
       .held = kPlayer,
       .before = {{kPlayer, kPlayerFile}},
       .run =
           [](ScriptedSystem& system, LockPolicy& locks) {
             update_player(system, kAccount, kDir, whole_patch(), locks);
             return std::string();
           },
       .read = {},
       .after = {{kPlayer, updated_player_file()}}},
      {.what = "the import's read of the text file",
       .held = kImported,
       .before = {{kImported, kOldText}},
       .run =
           [](ScriptedSystem& system, LockPolicy& locks) {
             PlayerRecord record;
             read_text_form(system, kImported, false, false, locks).apply_to(record);
             return format_text_form(kAccount, record);
           },
       .read = kOldText,
       .after = {{kImported, kOldText}}},
      {.what = "the export's rename over the text file",
       .held = kExported,
       .before = {{kExported, kOldText}},
       .run =
           [](ScriptedSystem& system, LockPolicy&) {
             write_text_form(system, kAccount, kExported, patched_record());
             return std::string();
           },
       .read = {},
       .after = {{kExported, format_text_form(kAccount, patched_record())}}},
  };
  return all;
}

// How the other process's hold ends, and what the run then does.
struct Hold {
  const char* what;
  std::int64_t until;      // the other lets go then
  std::int64_t ending_at;  // an ending signal comes then (-1: none)
  std::int64_t ends_at;    // the scripted clock when the run is over
  bool done;               // the work is done, or refused with nothing changed
  bool gave_up = false;    // refused as held past the wait, not in the system's words
};

const Hold kHolds[] = {
    {"the other lets go at 3 s", 3000, -1, 3000, true},
    {"the other keeps the file past 10 s", ScriptedSystem::kForever, -1, 10000, false, true},
    {"an ending signal at 2 s", ScriptedSystem::kForever, 2000, 2000, false},
};

}  // namespace

// The update of one record, --set of several, the export in place of the
// text file and the read of a record, while another process holds the
// very range: it lets go at 3 s, holds on past 10 s, or an ending signal
// comes at 2 s.
TEST(RangeWait, AnotherProcesssLockOfTheRangeIsWaitedForUntilItGoesTheBoundOrASignal) {
  for (const RangeRow& row : kRangeRows) {
    SCOPED_TRACE(std::string("range wait, ") + row.name);
    const auto body = [&] {
      RangeScene scene(row);
      testing_support::StderrCapture capture;
      EXPECT_TRUE(capture.capturing()) << "standard error cannot be captured";
      const std::string message = scene.run(row.job);
      const std::string told = capture.end();
      EXPECT_TRUE(told.empty()) << "warns: " + told;
      if (row.why != nullptr) {
        const std::string want = range_name(row.job) + ": " + row.why;
        EXPECT_EQ(message, want);
        // A give-up is "try again", an interruption a failure.
        EXPECT_EQ(scene.exit_code, row.why == kGaveUp ? kExitHeld : kExitNotDone);
        expect_files(files_of(scene.system), scene.files, "as they were");
        // Nothing written but the lock files' marks.
        const auto writes =
            std::count_if(scene.system.written_names.begin(), scene.system.written_names.end(),
                          [](const std::string& name) { return !name.ends_with('X'); });
        EXPECT_TRUE(writes == 0) << std::to_string(writes) + " writes made";
      } else {
        EXPECT_TRUE(message.empty()) << "fails: " + message;
        expect_files(files_of(scene.system), scene.done(row.job), "the job's");
      }
      if (row.job == Job::read_one && row.why == nullptr) {
        EXPECT_TRUE(record_bytes(scene.read) ==
                    scene.files[kPlayer].substr(kAccount * kRecordSize, kRecordSize))
            << "the record read is not the file's";
      }
      expect_no_handle(scene.system);
      // The clock moves only in the wait's pauses, a poll at a time.
      const std::int64_t clock = scene.system.clock;
      EXPECT_TRUE(clock >= row.waited && clock <= row.waited + platform::kHolderPollMs)
          << "the clock is at " + std::to_string(clock) + " ms, not " + std::to_string(row.waited) +
                 " ms";
      EXPECT_TRUE(row.waited != 0 || scene.system.pauses == 0)
          << std::to_string(scene.system.pauses) + " pauses made, not none";
    };
    EXPECT_NO_THROW(body());
  }
}

// The player file's read and update, the import's read of the text file
// and the export's rename over it, while another process keeps the file
// open without sharing: the same scenes; and a refusal of another kind,
// reported at once.
TEST(SharingWait, AFileHeldWithoutSharingIsWaitedForTenSecondsUnlessAnEndingSignalComes) {
  const std::string shared_away = shared_away_words();
  for (const Use& use : uses()) {
    for (const Hold& hold : kHolds) {
      SCOPED_TRACE(std::string("sharing wait, ") + use.what + ", " + hold.what);
      const auto body = [&] {
        ScriptedSystem system;
        for (const auto& [name, bytes] : use.before) system.add_bytes(name, bytes);
        system.hold_unshared(use.held, hold.until);
        system.ending_signal_at = hold.ending_at;
        LockPolicy locks;
        std::string read;
        std::string message;
        int exit_code = 0;
        try {
          read = use.run(system, locks);
        } catch (const Failure& failure) {
          message = failure.what();
          exit_code = failure.exit_code();
          EXPECT_TRUE(failure.lines().size() == 1)
              << "ends with " + std::to_string(failure.lines().size()) + " lines, not one";
        }
        EXPECT_TRUE(system.clock == hold.ends_at)
            << "the clock is at " + std::to_string(system.clock) + " ms, not " +
                   std::to_string(hold.ends_at) + " ms";
        if (hold.done) {
          EXPECT_TRUE(message.empty()) << "fails: " + message;
          EXPECT_TRUE(read == use.read) << "reads other bytes than the file's";
          expect_files(files_of(system), use.after, "the job's");
        } else {
          const std::string want =
              hold.gave_up ? use.held + " is held by another program; gave up after 10 s"
                           : use.held + ": " + shared_away;
          EXPECT_EQ(message, want);
          EXPECT_EQ(exit_code, hold.gave_up ? kExitHeld : kExitNotDone);
          expect_files(files_of(system), use.before, "as they were");
        }
        expect_no_handle(system);
      };
      EXPECT_NO_THROW(body());
    }
  }
  // Any other refusal (an SMB server's, say) is no sharing violation, and
  // is reported at once.
  SCOPED_TRACE("sharing wait, the player file's read, refused with EBUSY");
  const auto body = [&] {
    ScriptedSystem system;
    system.add_bytes(kPlayer, kPlayerFile);
    system.open_errors[kPlayer] = EBUSY;
    LockPolicy locks;
    PlayerRecord record;
    bool refused = false;
    try {
      read_player(system, kAccount, kDir, record, locks);
    } catch (const Failure&) {
      refused = true;
    }
    EXPECT_TRUE(refused) << "the read says it succeeded";
    EXPECT_TRUE(system.clock == 0 && system.pauses == 0)
        << "waits " + std::to_string(system.clock) + " ms in " + std::to_string(system.pauses) +
               " pauses";
    expect_files(files_of(system), {{kPlayer, kPlayerFile}}, "as they were");
  };
  EXPECT_NO_THROW(body());
}

}  // namespace wait_tables
