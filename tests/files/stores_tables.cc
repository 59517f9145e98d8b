// The player file's and the text file's stores against the scripted
// system: each call of a run failing in turn, and tables of writes that stop
// part way, with every byte of every file checked afterwards, the error
// line, the handles and the lock file. Every failure names its row and
// the call failed.
#include "files/stores_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "files/accounts.h"
#include "files/player_edit.h"
#include "files/player_file.h"
#include "files/player_list.h"
#include "files/text_file.h"
#include "support/stderr_capture.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace stores_tables {
namespace {

using testing_support::Call;
using testing_support::call_name;
using testing_support::player_file_bytes;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;

// The words that the code gives (platform::error_text) for the errno
// values that the scenes inject: the C library's. glibc and the Windows
// build's C library (msvcrt) spell these three alike.
const std::string kIoWords = "Input/output error";         // EIO
const std::string kFullWords = "No space left on device";  // ENOSPC

// The scripted system behaves as Windows does: it matches names ignoring
// case, a deleted file open elsewhere keeps its name, and it has no flocks.
void as_windows(ScriptedSystem& system) {
  system.names_fold = system.deleted_names_linger = true;
  system.flocks = false;
}

// The styles that the fault tables of the lock's users run under: the
// prefix of their cases' names, and the scene's system set to the style.
struct Style {
  const char* name;
  void (*set)(ScriptedSystem&);
};

const Style kStyles[] = {
    {.name = "", .set = [](ScriptedSystem&) {}},
    {.name = "Windows: ", .set = as_windows},
};

// The calls a run makes, each kind with how many times.
std::vector<std::pair<Call, int>> calls_of(const std::vector<Call>& log) {
  std::vector<std::pair<Call, int>> seen;
  std::map<Call, int> counts;
  for (const Call call : log) seen.emplace_back(call, ++counts[call]);
  return seen;
}

std::string fault_text(Call call, int nth) {
  return std::string(call_name(call)) + " #" + std::to_string(nth) + " fails";
}

// How `got` differs from `want` (`what` names it), or empty when it does not.
std::string difference(const std::string& got, const std::string& want, const std::string& what) {
  if (got == want) return {};
  const auto [at, ignored] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return "not " + what + ": " + std::to_string(got.size()) + " bytes, not " +
         std::to_string(want.size()) + ", first differing at byte " +
         std::to_string(at - got.begin());
}

// A failure where `file` (the file `name`) is not `want`.
void expect_bytes(const std::string& name, const std::string& file, const std::string& want,
                  const std::string& what) {
  const std::string differs = difference(file, want, what);
  EXPECT_TRUE(differs.empty()) << name + " is " + differs;
}

void expect_nothing_left(const ScriptedSystem& system, Call failed = Call::open) {
  const std::string left = leftovers(system, failed);
  EXPECT_TRUE(left.empty()) << left;
}

// A row of the update whose write stops part way: write 1 puts down
// `kept` bytes of the record, then the disk is full; where `undo_fails`,
// the write that puts the old bytes back fails too.
struct PartWayRow {
  std::size_t kept;
  bool undo_fails = false;
  int writes;  // the writes made
};

const PartWayRow kPartWayRows[] = {
    {.kept = 0, .writes = 1},
    {.kept = 1, .writes = 2},
    {.kept = 100, .writes = 2},
    {.kept = kRecordSize - 1, .writes = 2},
    {.kept = 100, .undo_fails = true, .writes = 2},
};

// A row of --set of all records: write `write` of the player file (from
// 1; 0: none) puts down `kept` bytes, then the disk is full; and call `nth`
// of `other`, if not that write, fails. The journal comes first: its rest
// written (write #1) and synced (sync #1), its head written (write #2) and
// synced (sync #2), its directory entry synced; a fault of the journal's
// (`journals`) leaves the file as it was, after `syncs` syncs. The player
// file's writes follow, its sync (#3, after the write or its undo), the
// journal's head broken and synced (#4), and the player file's close (#2).
struct SetRow {
  int write;
  std::size_t kept;
  Call other;
  int nth = 3;
  bool journals = false;
  int syncs = 4;
};

constexpr int kJournalWrites = 2;

const SetRow kSetRows[] = {
    {.write = 1, .kept = 0, .other = Call::write},
    {.write = 1, .kept = 1000, .other = Call::write},
    {.write = 2, .kept = 0, .other = Call::write},
    {.write = 2, .kept = 5 * kRecordSize + 7, .other = Call::write},
    {.write = 3, .kept = 100, .other = Call::write},
    {.write = 2, .kept = 5 * kRecordSize + 7, .other = Call::sync, .syncs = 3},
    {.write = 0, .kept = 0, .other = Call::sync},
    {.write = 0, .kept = 0, .other = Call::close, .nth = 2},
    {.write = 0, .kept = 0, .other = Call::close, .nth = 1},
    {.write = 0, .kept = 0, .other = Call::create_new, .nth = 1, .journals = true, .syncs = 0},
    {.write = 0, .kept = 0, .other = Call::write, .nth = 1, .journals = true, .syncs = 0},
    {.write = 0, .kept = 0, .other = Call::sync, .nth = 1, .journals = true, .syncs = 1},
    {.write = 0, .kept = 0, .other = Call::write, .nth = 2, .journals = true, .syncs = 1},
    {.write = 0, .kept = 0, .other = Call::sync, .nth = 2, .journals = true, .syncs = 2},
    {.write = 0, .kept = 0, .other = Call::sync_directory, .nth = 1, .journals = true, .syncs = 2},
};

// A row of the export in place whose write or cut fails: whether the old
// bytes can be put back.
struct PutBackRow {
  const char* name;
  void (*faults)(ScriptedSystem&);
  bool put_back;
};

const PutBackRow kPutBackRows[] = {
    {.name = "write part way",
     .faults = [](ScriptedSystem& d) { d.fail_write_part_way(1, 100, ENOSPC); },
     .put_back = true},
    {.name = "cut",
     .faults = [](ScriptedSystem& d) { d.fail(Call::truncate, 1, EIO); },
     .put_back = true},
    {.name = "write part way, put back",
     .faults =
         [](ScriptedSystem& d) {
           d.fail_write_part_way(1, 100, ENOSPC);
           d.fail(Call::write, 2, EIO);
         },
     .put_back = false},
    {.name = "cut, put back",
     .faults =
         [](ScriptedSystem& d) {
           d.fail(Call::truncate, 1, EIO);
           d.fail(Call::write, 2, EIO);
         },
     .put_back = false},
};

// The export of `scene`, its error named once, by the text file.
std::string export_checked(TextScene& scene) {
  const std::string message = scene.run();
  if (!message.empty()) {
    EXPECT_TRUE(message.find(kText) == 0)
        << "the error does not begin with the text file's name: " + message;
    EXPECT_TRUE(message.find(kText, 1) == std::string::npos)
        << "the error names the text file twice: " + message;
  }
  return message;
}

// Only the text file is left in its directory, and no handle open.
void expect_only_the_text_file(const TextScene& scene) {
  std::string names;
  for (const auto& [name, id] : scene.system.files) names += (names.empty() ? "" : ", ") + name;
  EXPECT_EQ(names, kText) << "the files left";
  EXPECT_EQ(scene.system.open_handles(), 0) << "handles left open";
}

}  // namespace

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

std::string leftovers(const ScriptedSystem& system, Call failed) {
  std::string left;
  if (system.open_handles() != 0)
    left = std::to_string(system.open_handles()) + " handles left open";
  const bool kept = (failed == Call::look_kept || failed == Call::remove) &&
                    (system.failed_last(Call::look_kept) || system.failed_last(Call::remove));
  if ((system.files.count(kLockFile) != 0) != kept) {
    if (!left.empty()) left += "; ";
    left += kept ? "the lock file is gone, yet its removal failed" : "the lock file is left behind";
  }
  return left;
}

TextScene::TextScene(bool in_place)
    : old(format_text_form(kAccount, PlayerRecord{}) + "an older, longer file\r\n") {
  whole_patch().apply_to(record);
  fresh = format_text_form(kAccount, record);
  system.add_bytes(kText, old);
  system.set_mode(kText, 0600);
  if (in_place) system.closed_directories.insert(kTextDir);
}

std::string TextScene::run() {
  try {
    write_text_form(system, kAccount, kText, record);
    return {};
  } catch (const Failure& failure) {
    return failure.what();
  }
}

// Done, or refused with nothing changed (by the lock protocol, too), or
// written but said to be unconfirmed: the record is new whole or old whole,
// the Failure names the player file once and says which, and nothing is
// left open or locked. A failed lock (of the lock file, of the range) is
// done without, as on a file system that has none.
TEST(PlayerStore, AnUpdateWithAnyCallFailingWritesTheRecordWholeOrNotAtAll) {
  for (const Style& style : kStyles) {
    Scene clean;
    style.set(clean.system);
    update_player(clean.system, kAccount, kDir, whole_patch(), clean.locks);
    const std::string done = clean.system.bytes(kPlayer);
    for (const auto& [call, nth] : calls_of(clean.system.log)) {
      SCOPED_TRACE(std::string("update, ") + style.name + fault_text(call, nth));
      const auto body = [&, call = call, nth = nth] {
        Scene scene;
        style.set(scene.system);
        scene.system.fail(call, nth, EIO);
        std::string message;
        try {
          update_player(scene.system, kAccount, kDir, whole_patch(), scene.locks);
        } catch (const Failure& failure) {
          message = failure.what();
          EXPECT_TRUE(failure.lines().size() == 1)
              << "ends with " + std::to_string(failure.lines().size()) + " lines, not one";
        }
        const std::string& now = scene.system.bytes(kPlayer);
        if (message.empty()) {
          expect_bytes(kPlayer, now, done, "the updated file");
        } else {
          EXPECT_TRUE(message.starts_with(kPlayer) || message.starts_with(kLockFile))
              << "the error names neither the player file nor its lock file: " + message;
          EXPECT_TRUE(message.ends_with(": " + kIoWords))
              << "the error ends without the fault's words: " + message;
          const bool unconfirmed = message.find("not confirmed") != std::string::npos;
          SCOPED_TRACE(message);
          expect_bytes(kPlayer, now, unconfirmed ? done : scene.original,
                       unconfirmed ? "the updated file" : "the file as it was");
        }
        // The lock file's close gives its lock back whatever it answers.
        const bool data_close = call == Call::close &&
                                clean.system.closed[static_cast<std::size_t>(nth - 1)] != kLockFile;
        if (call == Call::open_regular || call == Call::read || call == Call::reserve ||
            call == Call::write || call == Call::sync || data_close) {
          EXPECT_FALSE(message.empty()) << "the update says it succeeded";
        }
        expect_nothing_left(scene.system, call);
      };
      EXPECT_NO_THROW(body());
    }
  }
}

// The bytes written go back, and the Failure says the record is unchanged;
// where that fails too, it says that the record may be partly new.
TEST(PlayerStore, AWriteStoppedPartWayIsUndone) {
  for (const PartWayRow& row : kPartWayRows) {
    SCOPED_TRACE("update, write #1 stops after " + std::to_string(row.kept) + " bytes" +
                 (row.undo_fails ? " and write #2 fails" : ""));
    const auto body = [&] {
      Scene scene;
      scene.system.fail_write_part_way(1, row.kept, ENOSPC);
      if (row.undo_fails) scene.system.fail(Call::write, 2, EIO);
      std::string message;
      try {
        update_player(scene.system, kAccount, kDir, whole_patch(), scene.locks);
      } catch (const Failure& failure) {
        message = failure.what();
      }
      const std::string want = kPlayer + ": record of account 1 " +
                               (row.undo_fails ? "may be partly new: " : "unchanged: ") +
                               kFullWords;
      EXPECT_EQ(message, want);
      const std::string part = patched(scene.original).substr(kAccount * kRecordSize, row.kept);
      const std::string left =
          row.undo_fails
              ? std::string(scene.original).replace(kAccount * kRecordSize, row.kept, part)
              : scene.original;
      expect_bytes(kPlayer, scene.system.bytes(kPlayer), left,
                   row.undo_fails ? "the file with the bytes written" : "the file as it was");
      EXPECT_TRUE(scene.system.calls(Call::write) == row.writes)
          << std::to_string(scene.system.calls(Call::write)) + " writes, not " +
                 std::to_string(row.writes);
      expect_nothing_left(scene.system);
    };
    EXPECT_NO_THROW(body());
  }
}

// The record read whole, or a Failure of one line naming the player file;
// the file as it was, nothing left open.
TEST(PlayerStore, AReadWithAnyCallFailingLeavesNothingOpenAndTheFileAsItWas) {
  for (const Style& style : kStyles) {
    Scene clean;
    style.set(clean.system);
    PlayerRecord record;
    read_player(clean.system, kAccount, kDir, record, clean.locks);
    for (const auto& [call, nth] : calls_of(clean.system.log)) {
      SCOPED_TRACE(std::string("read, ") + style.name + fault_text(call, nth));
      const auto body = [&, call = call, nth = nth] {
        Scene scene;
        style.set(scene.system);
        scene.system.fail(call, nth, EIO);
        PlayerRecord got;
        try {
          read_player(scene.system, kAccount, kDir, got, scene.locks);
          expect_bytes("the record read", record_bytes(got),
                       scene.original.substr(kAccount * kRecordSize, kRecordSize),
                       "the account's record");
        } catch (const Failure& failure) {
          const std::string message = failure.what();
          EXPECT_TRUE(message.find(kPlayer) == 0)
              << "the error does not begin with the player file's name: " + message;
          EXPECT_TRUE(failure.lines().size() == 1)
              << "ends with " + std::to_string(failure.lines().size()) + " lines, not one";
        }
        expect_bytes(kPlayer, scene.system.bytes(kPlayer), scene.original, "the file as it was");
        expect_nothing_left(scene.system, call);
      };
      EXPECT_NO_THROW(body());
    }
  }
}

// A write failing part way through any block leaves every record as it
// was; the sync or the close failing after leaves all of them new, said to
// be unconfirmed.
TEST(PlayerStore, ASetOfManyRecordsWithAWriteFailingPartWayLeavesEveryRecordAsItWas) {
  const std::vector<AccountChoice> every{*parse_account("all")};
  // Accounts 1024 and 2048 stay as they are: the records written are three
  // runs, one write each.
  const auto kept = [](std::int64_t account) { return account == 1024 || account == 2048; };
  const auto change = [&kept](std::int64_t account, PlayerRecord& record) {
    if (!kept(account)) record.bytes[5] ^= 0xFF;
  };
  const std::string original = player_file_bytes(2500);
  std::string done = original;
  for (std::size_t at = 5; at < done.size(); at += kRecordSize) {
    if (!kept(static_cast<std::int64_t>(at / kRecordSize))) done[at] ^= '\xFF';
  }
  for (const SetRow& row : kSetRows) {
    const std::string where = "--set of 2500 records, write " + std::to_string(row.write) +
                              " keeping " + std::to_string(row.kept) + " or " +
                              call_name(row.other) + " #" + std::to_string(row.nth);
    // The journal is closed once it is removed: its close's fault changes
    // nothing of the run's outcome.
    const bool journal_closed = row.other == Call::close && row.nth == 1;
    // A fault of the journal's leaves the file as a write cut short does.
    const bool unchanged = row.write > 0 || row.journals;
    // A failed sync of the player file keeps the journal for the next run.
    const bool journal_kept = row.other == Call::sync && row.nth == 3;
    SCOPED_TRACE(where);
    const auto body = [&] {
      ScriptedSystem system;
      system.add_bytes(kPlayer, original);
      LockPolicy locks;
      if (row.write > 0) {
        system.fail_write_part_way(kJournalWrites + row.write, row.kept, ENOSPC);
      }
      if (row.write == 0 || row.other != Call::write) system.fail(row.other, row.nth, EIO);
      std::string message;
      try {
        update_chosen(system, kDir, every, locks, change);
      } catch (const Failure& failure) {
        message = failure.what();
      }
      const std::string records =
          kPlayer + ": records of accounts 0 to 1023, 1025 to 2047, " + "2049 to 2499 unchanged";
      const std::string rolled_back =
          "; the journal " + kJournal + " is kept, so that the next run rolls the change back: ";
      const std::string want =
          row.write > 0 && journal_kept
              ? records + " but not confirmed on the disk" + rolled_back + kFullWords
          : row.write > 0 ? records + ": " + kFullWords
          : row.other == Call::create_new
              ? records + ": cannot create the journal " + kJournal + ": " + kIoWords
          : journal_closed ? ""
          : row.journals   ? records + ": " + kIoWords
          : journal_kept
              ? kPlayer + ": new records written but not confirmed on the disk" + rolled_back +
                    kIoWords
              : kPlayer + ": new records written but not confirmed on the disk: " + kIoWords;
      EXPECT_EQ(message, want);
      expect_bytes(kPlayer, system.bytes(kPlayer), unchanged ? original : done,
                   unchanged ? "the file as it was" : "the updated file");
      if (unchanged) {
        EXPECT_EQ(system.calls(Call::sync), row.syncs) << "the syncs";
      }
      EXPECT_EQ(system.files.count(kJournal), journal_kept ? 1u : 0u)
          << (journal_kept ? "the journal is gone" : "the journal is left");
      expect_nothing_left(system);
      if (!journal_kept) return;
      // The next run puts the old bytes back.
      testing_support::StderrCapture err;
      read_chosen(system, kDir, every, false, locks);
      const std::string said = err.end();
      EXPECT_NE(said.find("rolled back the change of 2498 records"), std::string::npos)
          << "the read says \"" + said + "\"";
      SCOPED_TRACE("then a read");
      expect_bytes(kPlayer, system.bytes(kPlayer), original, "the file as it was");
      EXPECT_EQ(system.files.count(kJournal), 0u) << "the journal is left by the read";
    };
    EXPECT_NO_THROW(body());
  }
  SCOPED_TRACE("--set of 2500 records without a fault");
  const auto body = [&] {
    ScriptedSystem system;
    system.add_bytes(kPlayer, original);
    LockPolicy locks;
    update_chosen(system, kDir, every, locks, change);
    expect_bytes(kPlayer, system.bytes(kPlayer), done, "the updated file");
    // The journal's rest and head, one for each of 3 runs, the head broken.
    EXPECT_TRUE(system.calls(Call::write) == kJournalWrites + 3 + 1)
        << std::to_string(system.calls(Call::write)) +
               " writes, not the journal's and one for each of 3 runs";
    const ChosenRecords read = read_chosen(system, kDir, every, false, locks);
    EXPECT_TRUE(read.accounts.size() == 2500)
        << "reads back " + std::to_string(read.accounts.size()) + " records, not 2500";
    expect_nothing_left(system);
  };
  EXPECT_NO_THROW(body());
}

// The patch that the import's read gives; each of its calls failing leaves
// the text file as it was, nothing open, and no lock file.
TEST(TextStore, TheImportReadsTheWholeFileAndEveryFailureLeavesNothingOpen) {
  const std::string text_name = "work/player1.txt";
  const std::string text_lock = "work/player1.txX";
  const std::string text = format_text_form(1, PlayerRecord{});
  for (const Style& style : kStyles) {
    ScriptedSystem clean;
    style.set(clean);
    clean.add_bytes(text_name, text);
    LockPolicy locks;
    {
      SCOPED_TRACE(std::string("import, ") + style.name + "without a fault");
      const auto body = [&] {
        const RecordPatch patch = read_text_form(clean, text_name, false, false, locks);
        EXPECT_TRUE(patch.set.any()) << "sets no field";
        PlayerRecord imported;
        patch.apply_to(imported);
        expect_bytes("the record imported, formatted again,", format_text_form(1, imported), text,
                     "the text file");
        EXPECT_EQ(clean.open_handles(), 0) << "handles left open";
      };
      EXPECT_NO_THROW(body());
    }
    for (const auto& [call, nth] : calls_of(clean.log)) {
      SCOPED_TRACE(std::string("import, ") + style.name + fault_text(call, nth));
      const auto body = [&, call = call, nth = nth] {
        ScriptedSystem system;
        style.set(system);
        system.add_bytes(text_name, text);
        system.fail(call, nth, EIO);
        try {
          read_text_form(system, text_name, false, false, locks);
          EXPECT_TRUE(call != Call::read_some) << "the import says it succeeded";
        } catch (const UnopenedTextFile& failure) {
          EXPECT_TRUE(call == Call::open_regular)
              << std::string("ends as an unopened text file: ") + failure.what();
          EXPECT_TRUE(std::string(failure.what()).starts_with(text_name))
              << "the error does not begin with the text file's name: " << failure.what();
        } catch (const Failure& failure) {
          EXPECT_TRUE(std::string(failure.what()).starts_with(text_name))
              << "the error does not begin with the text file's name: " << failure.what();
        }
        expect_bytes(text_name, system.bytes(text_name), text, "the file as it was");
        EXPECT_EQ(system.open_handles(), 0) << "handles left open";
        const bool kept = system.failed_last(Call::look_kept) || system.failed_last(Call::remove);
        EXPECT_TRUE((system.files.count(text_lock) != 0) == kept)
            << (kept ? "the lock file is gone, yet its removal failed"
                     : "the lock file is left behind");
      };
      EXPECT_NO_THROW(body());
    }
  }
}

// Every record in order, or the blocks before the failed one and an error
// of the player file; the file as it was, nothing left open.
TEST(PlayerStore, TheListReadsEveryRecordInOrderAndAFailedBlockLeavesNothingOpen) {
  const std::string original = player_file_bytes(2500) + "cut";
  for (const int failing : {0, 1, 2, 3}) {
    SCOPED_TRACE(failing == 0 ? "list without a fault"
                              : "list, " + fault_text(Call::read, failing));
    const auto body = [&] {
      ScriptedSystem system;
      system.add_bytes(kPlayer, original);
      if (failing > 0) system.fail(Call::read, failing, EIO);
      LockPolicy locks;
      std::string read;
      std::int64_t next = 0;
      std::string disorder;
      try {
        read_all_players(system, kDir, locks,
                         [&](std::int64_t account, const PlayerRecord& record) {
                           if (account != next && disorder.empty()) {
                             disorder = "gives account " + std::to_string(account) + " where " +
                                        std::to_string(next) + " is next";
                           }
                           ++next;
                           read += record_bytes(record);
                         });
        EXPECT_TRUE(failing == 0) << "the list says it succeeded";
        expect_bytes("what the list read", read, original.substr(0, 2500 * kRecordSize),
                     "every whole record");
      } catch (const Failure& failure) {
        const std::string want = kPlayer + ": " + kIoWords;
        EXPECT_TRUE(failure.what() == want)
            << std::string("ends with \"") + failure.what() + "\", not \"" + want + "\"";
        const std::size_t before = static_cast<std::size_t>(failing - 1) * 1024 * kRecordSize;
        EXPECT_TRUE(read.size() == before) << "reads " + std::to_string(read.size()) +
                                                  " bytes before the error, not " +
                                                  std::to_string(before);
      }
      EXPECT_TRUE(disorder.empty()) << disorder;
      expect_bytes(kPlayer, system.bytes(kPlayer), original, "the file as it was");
      expect_nothing_left(system);
    };
    EXPECT_NO_THROW(body());
  }
}

// The new file gets the old one's permissions; with each call failing in
// turn the text file is the old one byte for byte, or the whole new one
// where only the rename's sync failed; no temporary file is left.
TEST(TextStore, TheExportRenamesTheWholeNewFileOverTheOldOrLeavesTheOld) {
  TextScene clean(false);
  {
    SCOPED_TRACE("export by rename without a fault");
    const auto body = [&] {
      const std::string message = export_checked(clean);
      EXPECT_TRUE(message.empty()) << "ends with " + message;
      expect_bytes(kText, clean.system.bytes(kText), clean.fresh, "the new file");
      EXPECT_TRUE(clean.system.mode(kText) == 0600) << "the old file's mode 0600 is not kept";
      EXPECT_TRUE(clean.system.calls(Call::rename) == 1)
          << std::to_string(clean.system.calls(Call::rename)) + " renames, not one";
      expect_only_the_text_file(clean);
    };
    EXPECT_NO_THROW(body());
  }
  for (const auto& [call, nth] : calls_of(clean.system.log)) {
    SCOPED_TRACE("export by rename, " + fault_text(call, nth));
    const auto body = [&, call = call, nth = nth] {
      // The look at the text file's name (entry_kind) answers only what is
      // there, and has no error to fail with.
      if (call == Call::look_kind) return;
      TextScene scene(false);
      scene.system.fail(call, nth, EIO);
      const std::string message = export_checked(scene);
      EXPECT_FALSE(message.empty()) << "the export says it succeeded";
      if (call == Call::sync_directory) {
        const std::string want = kText + ": written but not confirmed on the disk: " + kIoWords;
        EXPECT_EQ(message, want);
        expect_bytes(kText, scene.system.bytes(kText), scene.fresh, "the new file");
      } else {
        const std::string want = kText + ": " + kIoWords;
        EXPECT_EQ(message, want);
        expect_bytes(kText, scene.system.bytes(kText), scene.old, "the old file");
        EXPECT_TRUE(scene.system.mode(kText) == 0600) << "the old file's mode 0600 is not kept";
      }
      expect_only_the_text_file(scene);
    };
    EXPECT_NO_THROW(body());
  }
}

// Where no file can be made beside it, the text file is written in place:
// with each call failing in turn it is the old file byte for byte (the old
// bytes put back where the write or the cut failed), or the whole new one
// where only its sync or close failed, or its lock could not be had.
TEST(TextStore, TheExportInPlacePutsTheOldBytesBackWhenAnyCallFails) {
  TextScene clean(true);
  {
    SCOPED_TRACE("export in place without a fault");
    const auto body = [&] {
      const std::string message = export_checked(clean);
      EXPECT_TRUE(message.empty()) << "ends with " + message;
      expect_bytes(kText, clean.system.bytes(kText), clean.fresh, "the new file");
      EXPECT_TRUE(clean.system.calls(Call::rename) == 0) << "renames a file";
      EXPECT_TRUE(clean.system.calls(Call::truncate) == 1)
          << std::to_string(clean.system.calls(Call::truncate)) + " cuts, not one";
      expect_only_the_text_file(clean);
    };
    EXPECT_NO_THROW(body());
  }
  for (const auto& [call, nth] : calls_of(clean.system.log)) {
    SCOPED_TRACE("export in place, " + fault_text(call, nth));
    const auto body = [&, call = call, nth = nth] {
      // The look at the text file's name (entry_kind) answers only what is
      // there, and has no error to fail with.
      if (call == Call::look_kind) return;
      TextScene scene(true);
      scene.system.fail(call, nth, EIO);
      const std::string message = export_checked(scene);
      // A file system that cannot lock is warned about, and written all the same.
      const bool unlocked = call == Call::range_lock;
      EXPECT_TRUE(message.empty() == unlocked)
          << (unlocked ? "ends with " + message : "the export says it succeeded");
      EXPECT_TRUE(message.find("left incomplete") == std::string::npos) << "ends with " + message;
      const bool written = unlocked || call == Call::sync || call == Call::close;
      expect_bytes(kText, scene.system.bytes(kText), written ? scene.fresh : scene.old,
                   written ? "the new file" : "the old file");
      expect_only_the_text_file(scene);
    };
    EXPECT_NO_THROW(body());
  }
}

// A write in place that stops part way, or a cut that fails, is undone; only
// when the putting back fails too does the error say that the file is left
// incomplete.
TEST(TextStore, AnExportInPlaceThatCannotPutTheOldBytesBackSaysSo) {
  for (const PutBackRow& row : kPutBackRows) {
    SCOPED_TRACE(std::string("export in place, ") + row.name + " fails");
    const auto body = [&] {
      TextScene scene(true);
      row.faults(scene.system);
      const std::string message = export_checked(scene);
      if (row.put_back) {
        EXPECT_TRUE(message.find("left incomplete") == std::string::npos) << "ends with " + message;
        expect_bytes(kText, scene.system.bytes(kText), scene.old, "the old file");
      } else {
        EXPECT_TRUE(message.find(kText + ": rewritten in place but left incomplete: ") == 0)
            << "ends with \"" + message + "\", not that the file is left incomplete";
        EXPECT_TRUE(scene.system.bytes(kText) != scene.old) << "is the old file again";
      }
      expect_only_the_text_file(scene);
    };
    EXPECT_NO_THROW(body());
  }
}

}  // namespace stores_tables
