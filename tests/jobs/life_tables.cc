// The jobs of the player file's life, on the scripted system: the backup's
// byte-exact copy and the files it refuses to be, the check's report of a
// table of damaged files, the restore of a backup's records, and the new
// account appended through the journal, with every image a power cut could
// leave of it and every call of it failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/accounts.h"
#include "files/journal.h"
#include "files/player_store.h"
#include "jobs/add_account.h"
#include "jobs/backup.h"
#include "jobs/check.h"
#include "jobs/restore.h"
#include "lock/lock_policy.h"
#include "support/records.h"
#include "support/scripted_system.h"
#include "support/stderr_capture.h"
#include "text/field_edit.h"
#include "util/failure.h"

namespace {

using testing_support::Call;
using testing_support::patterned_record;
using testing_support::player_file_bytes;
using testing_support::record_at;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;
using testing_support::sound_file;
using testing_support::sound_record;
using testing_support::StderrCapture;

// The directory is written with its slash, so a file's name is this with the name appended, and
// the expected messages print it that way.
const std::string kDir = "lord/";
const std::string kPlayer = "lord/player.dat";
const std::string kJournal = "lord/player.jnl";
const std::string kCopy = "save/copy.dat";

// With `from` empty the new record starts as zeros; with a number it starts as a copy of that
// account. The edits are given as the words of --set, such as "Level=5", so each goes through the
// same parser as the command line, and the parser's own reason is shown if it refuses one.
NewAccount account(std::optional<std::int64_t> from, std::vector<std::string> edits = {}) {
  NewAccount made;
  made.from = from;
  for (const std::string& text : edits) {
    std::string why;
    const auto parsed = parse_edit(text, &why);
    EXPECT_TRUE(parsed) << why;
    made.edits.push_back(*parsed);
  }
  return made;
}

// Stores the name as a length byte followed by f.capacity characters: "Bob" becomes 3, then B, o,
// b, then zeros. Nothing here cuts a long name, so the caller must keep it within the capacity.
void set_name(PlayerRecord& r, const std::string& name) {
  const Field& f = field_named("Name");
  r.bytes[f.pos] = static_cast<std::uint8_t>(name.size());
  // The whole text is zeroed before the copy. Otherwise "Bob" over "Player 0" would leave "yer 0"
  // behind it, and comparisons of whole records would see bytes that belong to no name.
  std::fill_n(r.bytes.begin() + f.pos + 1, f.capacity, 0);
  std::copy(name.begin(), name.end(), r.bytes.begin() + f.pos + 1);
}

// `count` sound records, each named "Player N".
std::string named_file(std::size_t count) {
  std::string file;
  for (std::size_t a = 0; a < count; ++a) {
    PlayerRecord r = sound_record(static_cast<std::uint16_t>(a));
    // A different name for each account keeps the file free of shared names, so the check calls it
    // sound and a copy's name can clash only where a row wants it to.
    set_name(r, "Player " + std::to_string(a));
    file += record_bytes(r);
  }
  return file;
}

// --- Backup ---

TEST(Backup, CopiesEveryByteAndReplacesTheOldCopyByRename) {
  // Three records and 50 bytes more, 758 bytes in all: the backup must copy the bytes after the
  // last whole record too, not just the records.
  const std::string original = player_file_bytes(3) + std::string(50, '\x7E');
  ScriptedSystem system;
  system.add_bytes(kPlayer, original);
  system.add_bytes(kCopy, "an old copy");
  LockPolicy locks;
  back_up(system, kCopy, kDir, locks);
  EXPECT_EQ(system.bytes(kCopy), original);
  EXPECT_EQ(system.bytes(kPlayer), original);
  EXPECT_EQ(system.files.size(), 2u) << "a temporary file or the lock file is left";
  EXPECT_EQ(system.calls(Call::rename), 1);
  EXPECT_EQ(system.calls(Call::sync_directory), 1);
  EXPECT_EQ(system.open_handles(), 0);
  // The copy's bytes were synced before the rename, the rename after it.
  ASSERT_GE(system.disk_events.size(), 3u);
  // The directory sync has to come last. Until the directory is synced, a power cut could still
  // undo the rename, and the finished copy would not be found under its name.
  EXPECT_EQ(system.disk_events.back().kind, ScriptedSystem::DiskEvent::Kind::directory_sync);
}

// The copy's own calls are the last of their kinds (the lock file's mark
// is written before it).
TEST(Backup, AFailedWriteLeavesTheOldCopy) {
  for (const Call call : {Call::create_new, Call::write_all, Call::sync, Call::rename}) {
    SCOPED_TRACE(testing_support::call_name(call));
    // An undisturbed run first, to count the calls of this kind. Failing the one with that number
    // hits the copy's own call: if the lock's mark takes write_all #1 and the copy #2, then #2 is
    // the one that fails.
    ScriptedSystem clean;
    clean.add_bytes(kPlayer, player_file_bytes(2));
    LockPolicy clean_locks;
    back_up(clean, kCopy, kDir, clean_locks);
    // With a count of 0 there would be no call to fail, and the row would prove nothing.
    ASSERT_GT(clean.calls(call), 0);
    ScriptedSystem system;
    system.add_bytes(kPlayer, player_file_bytes(2));
    system.add_bytes(kCopy, "an old copy");
    system.fail(call, clean.calls(call), EIO);
    LockPolicy locks;
    EXPECT_THROW(back_up(system, kCopy, kDir, locks), Failure);
    EXPECT_EQ(system.bytes(kCopy), "an old copy");
    // Just the player file and the old copy: the failed run has removed its unfinished new file
    // and its lock file.
    EXPECT_EQ(system.files.size(), 2u);
    EXPECT_EQ(system.open_handles(), 0);
  }
}

// The names are compared ignoring case, with "./" dropped and links followed. The lock file,
// journal and history are refused though none of them exists in this scene, so the refusal can't
// depend on finding the file.
TEST(Backup, RefusesTheGameDirectorysOwnFiles) {
  struct Row {
    std::string file;
    // The middle of the refusal. It gives the game file under its usual spelling, however the
    // option's word was spelled.
    std::string is;
  };
  const Row rows[] = {
      {"lord/player.dat", "is the player file lord/player.dat"},
      {"lord/PLAYER.DAT", "is the player file lord/player.dat"},
      {"lord/./player.dat", "is the player file lord/player.dat"},
      {"lord/player.daX", "is the player file's lock file lord/player.daX"},
      {"lord/player.jnl", "is the player file's journal lord/player.jnl"},
      {"lord/heroform.log", "is the history of changes lord/HEROFORM.LOG"},
      {"elsewhere.dat", "is the player file lord/player.dat"},  // a link to it
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ScriptedSystem system;
    system.not_files.insert("lord");
    system.add_bytes(kPlayer, player_file_bytes(2));
    system.symbolic_links["elsewhere.dat"] = kPlayer;
    LockPolicy locks;
    try {
      back_up(system, row.file, kDir, locks);
      ADD_FAILURE() << "not refused";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.exit_code(), kExitCommandLine);
      EXPECT_EQ(failure.what(),
                "option --backup '" + row.file + "': " + row.is + "; choose another name");
    }
    EXPECT_EQ(system.bytes(kPlayer), player_file_bytes(2));
    // The player file is still alone, so the refusal leaves neither a lock file nor the start of a
    // copy.
    EXPECT_EQ(system.files.size(), 1u);
  }
}

TEST(Backup, WaitsForAWriterOfARecordAndCopiesItsWholeChange) {
  ScriptedSystem system;
  const std::string before = player_file_bytes(4);
  system.add_bytes(kPlayer, before);
  // Another program changes record 2 under its exclusive lock, done at 5 s.
  const platform::Handle writer = system.lock_range_as(1, kPlayer, 2 * kRecordSize, kRecordSize,
                                                       platform::RangeLock::exclusive);
  const PlayerRecord changed = patterned_record(900);
  std::string after = before;
  after.replace(2 * kRecordSize, kRecordSize, record_bytes(changed));
  // The write comes before end(1), which ends the process and gives up its lock. The other way
  // round, the backup could read record 2 between the two steps and copy the old bytes.
  system.events.push_back({5000, [&system, writer, changed] {
                             system.write_at(writer, changed.bytes, 2 * kRecordSize, nullptr);
                             system.end(1);
                           }});
  LockPolicy locks;
  back_up(system, kCopy, kDir, locks);
  // A backup that read without waiting would have copied `before`; equality with `after` shows
  // that it waited the five seconds and then read the changed record.
  EXPECT_EQ(system.bytes(kCopy), after);
}

// --- Check ---

struct CheckRow {
  std::string name;
  // Fills an empty system with the files of the row. The check itself is run by the loop below,
  // the same way for each row.
  std::function<void(ScriptedSystem&)> scene;
  std::vector<std::string> lines;  // the report's lines after the head
  // The exact count the check must give. It is not compared in a row whose next to last line is
  // "...", so the 0 there says nothing.
  std::size_t faults;
  // The default suits a file of four whole records; rows with bytes after the last record, or with
  // fewer records, give their own.
  std::string head = "lord/player.dat: 4 records of 236 bytes";
};

// Puts a value straight into a field without any range check, so that a test can store what an
// edit would refuse. A negative number goes in as its low bytes in two's complement: -60 in a
// field of two bytes is C4 FF.
std::string numbered(std::string file, std::size_t account, std::string_view key,
                     std::int64_t value) {
  PlayerRecord r = record_at(file, account);
  const Field& f = field_named(key);
  store_le(&r.bytes[f.pos], f.width(), static_cast<std::uint32_t>(value));
  file.replace(account * kRecordSize, kRecordSize, record_bytes(r));
  return file;
}

// The record is replaced by one of the same length, so the other records keep their places. The
// name may hold bytes that a sound file would not.
std::string renamed(std::string file, std::size_t account, const std::string& name) {
  PlayerRecord r = record_at(file, account);
  set_name(r, name);
  file.replace(account * kRecordSize, kRecordSize, record_bytes(r));
  return file;
}

TEST(Check, ReportsEachDamageOfATableOfFiles) {
  const std::string sound = named_file(4);
  RecordChanges journaled;
  // The arguments are the account, its record before the change and its record after. The player
  // file in the scenes still holds the records from before.
  journaled.add(1, record_at(sound, 1), record_at(sound, 2));
  journaled.add(3, record_at(sound, 3), record_at(sound, 0));
  const std::span<const char> journal_bytes = journaled.journal();
  const std::string journal(journal_bytes.begin(), journal_bytes.end());
  RecordChanges appended;
  // An append is marked by the file's length before it, here 944 bytes, the place where account
  // 4's record would start. It has no old record, so an empty one stands in the place of the old
  // bytes.
  appended.appended_to = record_offset(4);
  appended.add(4, PlayerRecord(), record_at(sound, 0));
  const std::span<const char> append_bytes = appended.journal();
  const std::string append_journal(append_bytes.begin(), append_bytes.end());
  // In ShiftedByTwoBytes, two bytes and 3 * 236 more make 710: three records and a tail of 2.
  // Account 0's Name then reads as length 1 with the character 0x02, and the fields after it are
  // out of place too, so only the first faults are spelled out.
  const CheckRow rows[] = {
      {"Sound", [&](ScriptedSystem& s) { s.add_bytes(kPlayer, sound); }, {"sound"}, 0},
      {"StrayTail",
       [&](ScriptedSystem& s) { s.add_bytes(kPlayer, sound + std::string(50, 'x')); },
       {"lord/player.dat: 50 bytes after the last whole record: its length is no whole number "
        "of records of 236 bytes",
        "damaged: 1 fault"},
       1,
       "lord/player.dat: 4 records of 236 bytes, and 50 bytes after them"},
      {"ShiftedByTwoBytes",
       [&](ScriptedSystem& s) { s.add_bytes(kPlayer, "\x01\x02" + sound.substr(0, 3 * 236)); },
       {"lord/player.dat: 2 bytes after the last whole record: its length is no whole number of "
        "records of 236 bytes",
        "lord/player.dat: account 0: Name holds a control byte, 0x02", "...", "damaged: "},
       0,
       "lord/player.dat: 3 records of 236 bytes, and 2 bytes after them"},
      {"NumberBeyondItsRange",
       [&](ScriptedSystem& s) { s.add_bytes(kPlayer, numbered(sound, 2, "HitPoints", -60)); },
       {"lord/player.dat: account 2: HitPoints is -60, beyond the field's range, -50 to 32767",
        "damaged: 1 fault"},
       1},
      {"BadNames",
       [&](ScriptedSystem& s) {
         // The tab is the fourth character, counted from 1, which is how the report gives its
         // place.
         std::string file = renamed(sound, 1, "Tab\there");
         // Only the length byte of account 3's WeaponName is changed. With 25 for a field of 20
         // characters, trusting it would read into the field that follows.
         file[field_named("WeaponName").pos + 3 * kRecordSize] = 25;
         s.add_bytes(kPlayer, file);
       },
       {"lord/player.dat: account 1: Name holds a control byte, 0x09, at character 4",
        "lord/player.dat: account 3: WeaponName's length byte is 25, beyond its 20 characters",
        "damaged: 2 faults"},
       2},
      {"SharedNames",
       [&](ScriptedSystem& s) {
         // The names match though their case differs, and the report words the shared name as the
         // first of the accounts has it.
         s.add_bytes(kPlayer, renamed(renamed(sound, 0, "Bob"), 3, "BOB"));
       },
       {"lord/player.dat: accounts 0, 3 share the name Bob", "damaged: 1 fault"},
       1},
      {"EmptyNamesAreNoneShared",
       [&](ScriptedSystem& s) { s.add_bytes(kPlayer, std::string(4 * kRecordSize, '\0')); },
       {"sound"},
       0},
      {"AJournalOfTheFiles",
       [&](ScriptedSystem& s) {
         s.add_bytes(kPlayer, sound);
         s.add_bytes(kJournal, journal);
       },
       {"lord/player.jnl: a journal left behind, of user 0, this user, of a change of the "
        "records of accounts 1, 3 that a run left unfinished: the next run that opens the player "
        "file rolls it back (--recover does so now)",
        "damaged: 1 fault"},
       1},
      {"AJournalOfAnotherUser",
       [&](ScriptedSystem& s) {
         s.add_bytes(kPlayer, sound);
         s.add_bytes(kJournal, journal);
         // The player file still belongs to user 0, so the journal's user is neither this user nor
         // that owner. The same journal that would be rolled back in the row before is now one
         // that no run applies.
         s.files[kJournal].user = 1234;
       },
       {"lord/player.jnl: a journal left behind, of user 1234, neither this user nor the player "
        "file's owner, that no run applies: belongs to another user",
        "damaged: 1 fault"},
       1},
      {"AJournalOfAnAppend",
       [&](ScriptedSystem& s) {
         s.add_bytes(kPlayer, sound);
         // The journal names account 4 while the file holds accounts 0 to 3. That is the normal
         // state of an append cut off before its record was written, so the check takes the
         // journal as this file's own.
         s.add_bytes(kJournal, append_journal);
       },
       {"lord/player.jnl: a journal left behind, of user 0, this user, of a change of the "
        "record of account 4 that a run left unfinished: the next run that opens the player "
        "file rolls it back (--recover does so now)",
        "damaged: 1 fault"},
       1},
      {"AJournalCutShort",
       [&](ScriptedSystem& s) {
         s.add_bytes(kPlayer, sound);
         // Zeros in the full length of a journal: the size alone must not make it count. With no
         // head it describes no change, so the next run removes it instead of rolling anything
         // back.
         s.add_bytes(kJournal, std::string(journal.size(), '\0'));  // its head not written
       },
       {"lord/player.jnl: a journal left behind, of user 0, this user, that holds no change "
        "(its head never reached the disk, or its run made it inert): the next run removes it",
        "damaged: 1 fault"},
       1},
      {"ALockFileLeftBehind",
       [&](ScriptedSystem& s) {
         s.add_bytes(kPlayer, sound);
         s.add("lord/player.daX");
       },
       {"lord/player.daX: a lock file left behind: no running program shows that it holds it",
        "damaged: 1 fault"},
       1},
      {"ALockFileHeld",
       [&](ScriptedSystem& s) {
         s.add_bytes(kPlayer, sound);
         s.add("lord/player.daX");
         // This is the only difference from the row before. A lock in use is normal, so the report
         // mentions it but still ends with "sound" and counts no fault.
         s.hold("lord/player.daX");
       },
       {"lord/player.daX: a lock file, held by a running program", "sound"},
       0},
  };
  for (const CheckRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSystem system;
    row.scene(system);
    std::map<std::string, std::string> before;
    for (const auto& [name, id] : system.files) before[name] = system.bytes(name);
    // A starting value that no row expects, so a check that forgot to set the count, even to 0 for
    // a sound file, would not pass the exact comparison.
    std::size_t faults = 99;
    const std::string report = check_report(system, kDir, {}, &faults);
    std::vector<std::string> lines;
    // Splits the report into lines without their newlines. It needs a newline after the last line
    // as well, since the search starts again one past the one it found.
    for (std::size_t at = 0; at < report.size();) {
      const std::size_t end = report.find('\n', at);
      lines.push_back(report.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), row.head);
    lines.erase(lines.begin());
    // In a row with "...", the lines before it are only beginnings: with four entries, the first
    // two are compared that way, and the last only has to be the "damaged: " line.
    if (row.lines.size() > 1 && row.lines[row.lines.size() - 2] == "...") {
      // A garbled file: its first faults, and many.
      for (std::size_t i = 0; i + 2 < row.lines.size(); ++i) {
        ASSERT_GT(lines.size(), i);
        EXPECT_TRUE(lines[i].starts_with(row.lines[i])) << lines[i];
      }
      EXPECT_TRUE(lines.back().starts_with("damaged: ")) << lines.back();
      EXPECT_GT(faults, 3u);
    } else {
      EXPECT_EQ(lines, row.lines);
      EXPECT_EQ(faults, row.faults);
    }
    // Nothing changed: the same files, the same bytes, nothing left open.
    std::map<std::string, std::string> after;
    for (const auto& [name, id] : system.files) after[name] = system.bytes(name);
    EXPECT_EQ(after, before);
    EXPECT_EQ(system.calls(Call::write), 0);
    // A check makes no lock file of its own. If it did, it would change the directory it reports
    // on and could take its own lock for one left behind.
    EXPECT_EQ(system.calls(Call::create), 0);
    EXPECT_EQ(system.open_handles(), 0);
  }
}

TEST(Check, ReportsAsOneJsonObject) {
  ScriptedSystem system;
  // The size is 3 * 236 + 2 = 710, so there are 3 records and a tail of 2. Accounts 0 and 2 share
  // a name in differing case, and the lock file is held by nobody: three faults, listed in that
  // order.
  system.add_bytes(kPlayer, renamed(renamed(named_file(3), 0, "Bob"), 2, "bob") + "xy");
  system.add("lord/player.daX");
  std::size_t faults = 0;
  EXPECT_EQ(check_report(system, kDir, {.json = true}, &faults),
            "{\"file\":\"lord/player.dat\",\"size\":710,\"records\":3,\"tail\":2,\"sound\":false,"
            "\"faults\":[{\"kind\":\"tail\",\"file\":\"lord/player.dat\",\"bytes\":2},"
            "{\"kind\":\"shared name\",\"file\":\"lord/player.dat\",\"accounts\":[0,2],"
            "\"name\":\"Bob\"},"
            "{\"kind\":\"lock file\",\"file\":\"lord/player.daX\",\"held\":false}],"
            "\"notes\":[]}\n");
  EXPECT_EQ(faults, 3u);
}

// --- Restore ---

struct RestoreRow {
  std::string name;
  std::string live;
  std::string backup;
  // The words as on the command line: a number, a range such as "2-4", "all", or "@" and a
  // player's name. No words at all means every account that both files hold.
  std::vector<std::string> accounts;
  std::string after;  // the player file afterwards; empty: refused, unchanged
  // Only the start of the message is compared, so a row may leave out what follows it.
  std::string refusal = "";
  // The default of -1 skips the count.
  int writes = -1;  // of the player file, where it matters
};

TEST(Restore, PutsBackTheChosenRecordsOfABackup) {
  const std::string live = player_file_bytes(5);
  std::string backup;
  // The patterns start at 500, away from those of the live file, so a record put back can be told
  // from one left alone.
  for (std::uint16_t a = 0; a < 5; ++a) backup += record_bytes(patterned_record(a + 500));
  // The expected result: `file` with the records of the given accounts taken from the backup and
  // the others left as they are.
  const auto mix = [&](std::string file, std::vector<std::size_t> accounts) {
    for (const std::size_t a : accounts) {
      file.replace(a * kRecordSize, kRecordSize, backup.substr(a * kRecordSize, kRecordSize));
    }
    return file;
  };
  std::string named_backup = backup;
  PlayerRecord bob = record_at(live, 3);
  // Only the live file has a Bob, at account 3; the backup holds another name there. "@bob" can
  // thus be found only by looking in the live file, ignoring case, and the record put back brings
  // the backup's name with it.
  set_name(bob, "Bob");
  std::string named_live = live;
  named_live.replace(3 * kRecordSize, kRecordSize, record_bytes(bob));
  // Accounts chosen by number, range or name must all be in the backup: with "1" and "4" and three
  // records, account 1 is not restored either. Without a choice, what the backup lacks is passed
  // over. In TheSameRecordsAreNotWritten only accounts 3 and 4 differ, and as neighbours they go
  // in one write.
  const RestoreRow rows[] = {
      {"OneAccount", live, backup, {"2"}, mix(live, {2}), "", 1},
      {"AllByDefault", live, backup, {}, backup},
      {"TheSameRecordsAreNotWritten", mix(live, {0, 1, 2}), backup, {"all"}, backup, "", 1},
      {"ATailIsLeftOut", live, backup + "tail", {"all"}, backup},
      {"AShorterBackupRestoresWhatItHolds",
       live,
       backup.substr(0, 3 * kRecordSize),
       {},
       mix(live, {0, 1, 2})},
      {"ALongerBackupAppendsNothing",
       live.substr(0, 2 * kRecordSize),
       backup,
       {},
       backup.substr(0, 2 * kRecordSize)},
      {"ANameIsTheLiveFilesPlayer",
       named_live,
       named_backup,
       {"@bob"},
       mix(named_live, {3}),
       "",
       1},
      {"AnAccountBeyondTheBackup",
       live,
       backup.substr(0, 3 * kRecordSize),
       {"1", "4"},
       "",
       "save/copy.dat: holds no record of account 4; its records are of accounts 0 to 2; "
       "nothing changed"},
      {"ARangeBeyondTheBackup",
       live,
       backup.substr(0, 3 * kRecordSize),
       {"2-4"},
       "",
       "save/copy.dat: holds no record of account 3; its records are of accounts 0 to 2; "
       "nothing changed"},
      {"ANameBeyondTheBackup",
       named_live,
       backup.substr(0, 3 * kRecordSize),
       {"@Bob"},
       "",
       "save/copy.dat: holds no record of account 3; its records are of accounts 0 to 2; "
       "nothing changed"},
      {"AnAccountBeyondTheLiveFile",
       live.substr(0, 2 * kRecordSize),
       backup,
       {"3"},
       "",
       "lord/player.dat: no record for account 3"},
  };
  for (const RestoreRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSystem system;
    system.add_bytes(kPlayer, row.live);
    system.add_bytes(kCopy, row.backup);
    std::vector<AccountChoice> choices;
    for (const std::string& word : row.accounts) choices.push_back(*parse_account(word));
    LockPolicy locks;
    StderrCapture err;
    try {
      restore_accounts(system, kCopy, kDir, choices, {}, locks);
      EXPECT_TRUE(row.refusal.empty()) << "not refused";
      EXPECT_EQ(system.bytes(kPlayer), row.after);
    } catch (const NoRecord& refusal) {
      // Only NoRecord is caught, so a restore refused for some other reason fails the test instead
      // of passing as the refusal the row expects.
      EXPECT_TRUE(std::string(refusal.what()).starts_with(row.refusal)) << refusal.what();
      EXPECT_FALSE(row.refusal.empty());
      EXPECT_EQ(system.bytes(kPlayer), row.live);
    }
    const std::string said = err.end();
    if (row.backup.size() % kRecordSize != 0) {
      EXPECT_EQ(said,
                "heroform: warning: save/copy.dat: 4 bytes after its last whole record, "
                "left out\n");
    }
    if (row.writes >= 0) {
      // Counts the writes by file name, so those to the journal or the lock file do not add to the
      // player file's number.
      EXPECT_EQ(std::count(system.written_names.begin(), system.written_names.end(), kPlayer),
                row.writes);
    }
    EXPECT_EQ(system.bytes(kCopy), row.backup);
    // The change is finished or was never begun; a journal still there would make the next run
    // undo a good restore.
    EXPECT_EQ(system.files.count(kJournal), 0u);
    EXPECT_EQ(system.open_handles(), 0);
  }
}

TEST(Restore, RefusesAGameFileForItsBackup) {
  ScriptedSystem system;
  system.add_bytes(kPlayer, player_file_bytes(2));
  LockPolicy locks;
  try {
    // The player file named as its own backup. It is refused as a mistake of the command line,
    // before any question of which records it holds.
    restore_accounts(system, kPlayer, kDir, {}, {}, locks);
    ADD_FAILURE() << "not refused";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.exit_code(), kExitCommandLine);
  }
}

// --- A new account ---

struct AddRow {
  std::string name;
  std::string file;
  NewAccount new_account;
  // Just the record to be added, not the whole file: the test puts it after the row's old bytes,
  // which must stay as they were.
  std::string added;  // the new record's bytes; empty: refused
  std::string refusal = "";
  int exit_code = kExitNotDone;
};

TEST(AddAccount, AppendsOneRecordThroughTheJournal) {
  const std::string file = named_file(3);
  PlayerRecord copy = record_at(file, 1);
  set_name(copy, "Newcomer");
  // The same edit that the row gives as "Level=5", made by hand in the field's two bytes, so the
  // expected record does not depend on the code being tested.
  store_le(&copy.bytes[field_named("Level").pos], 2, 5);
  PlayerRecord zeros;
  set_name(zeros, "Fresh");
  // A zero record may stay without a name, as empty names are not shared ones, but a copy must get
  // its own. "player 2" clashes with "Player 2", since case is ignored. With three records the
  // last to copy from is account 2, so 3 is refused. A tail of 2 bytes is refused because the new
  // record would not start at a multiple of 236.
  const AddRow rows[] = {
      {"Zeros", file, account(std::nullopt), std::string(kRecordSize, '\0')},
      {"ZerosWithAName", file, account(std::nullopt, {"Name=Fresh"}), record_bytes(zeros)},
      {"ACopyWithANameOfItsOwn", file, account(1, {"Name=Newcomer", "Level=5"}),
       record_bytes(copy)},
      {"AnEmptyFile", "", account(std::nullopt), std::string(kRecordSize, '\0')},
      {"ACopyWithoutAName", file, account(1), "",
       "option --from: a copy needs a Name of its own: --set Name=...", kExitCommandLine},
      {"ACopyOfAnotherPlayersName", file, account(1, {"Name=player 2"}), "",
       "the new account: its Name player 2 is account 2's already; a copy needs a Name of its "
       "own; nothing changed"},
      {"ACopyOfNoAccount", file, account(3, {"Name=X"}), "",
       "lord/player.dat: holds no record of account 3 to copy; nothing changed", kExitNoRecord},
      {"AnEditThatCannotBeStored", file, account(std::nullopt, {"Level=70000"}), "",
       "Level=70000: beyond the field's range, -32768 to 32767"},
      {"AFileWithATail", file + "xy", account(std::nullopt), "",
       "lord/player.dat: 2 bytes after its last whole record, where the new record would go "
       "(heroform --check tells more); nothing changed"},
  };
  for (const AddRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSystem system;
    system.add_bytes(kPlayer, row.file);
    LockPolicy locks;
    try {
      add_account(system, kDir, row.new_account, locks);
      EXPECT_TRUE(row.refusal.empty()) << "not refused";
      EXPECT_EQ(system.bytes(kPlayer), row.file + row.added);
      // Journaled: the journal was made and synced before the record went.
      EXPECT_EQ(system.calls(Call::create_new), 1);
    } catch (const Failure& refusal) {
      EXPECT_EQ(refusal.what(), row.refusal);
      EXPECT_EQ(refusal.exit_code(), row.exit_code);
      EXPECT_EQ(system.bytes(kPlayer), row.file);
    }
    // Holds for the rows that are done and for those refused: the journal and the lock file are
    // both gone.
    EXPECT_EQ(system.files.size(), 1u);
    EXPECT_EQ(system.open_handles(), 0);
  }
}

TEST(AddAccount, IsRefusedAtTheLastAccountNumber) {
  ScriptedSystem system;
  // Accounts run from 0 to 32767, so 32768 records of 236 bytes, 7733248 bytes, leave no number
  // for another.
  const std::string full(static_cast<std::size_t>(kRecordSize) * 32768, '\0');
  system.add_bytes(kPlayer, full);
  LockPolicy locks;
  try {
    add_account(system, kDir, account(std::nullopt), locks);
    ADD_FAILURE() << "not refused";
  } catch (const Failure& refusal) {
    EXPECT_STREQ(refusal.what(),
                 "lord/player.dat: holds 32768 records, one for every account number; nothing "
                 "changed");
  }
  // The length is enough to show that nothing was appended, and it avoids printing millions of
  // bytes if the test fails.
  EXPECT_EQ(system.bytes(kPlayer).size(), full.size());
}

TEST(AddAccount, TakesThePlaceAfterARecordAppendedWhileItWaited) {
  ScriptedSystem system;
  const std::string file = named_file(2);
  system.add_bytes(kPlayer, file);
  // Another run holds the place of account 2 and appends its record there.
  const platform::Handle other = system.lock_range_as(1, kPlayer, 2 * kRecordSize, kRecordSize,
                                                      platform::RangeLock::exclusive);
  const PlayerRecord appended = patterned_record(77);
  const std::string theirs = record_bytes(appended);
  // The record is written before the process ends and its lock goes, so the waiting run gets the
  // lock only when the file is already longer.
  system.events.push_back({2000, [&system, other, appended] {
                             system.write_at(other, appended.bytes, 2 * kRecordSize, nullptr);
                             system.end(1);
                           }});
  LockPolicy locks;
  add_account(system, kDir, account(std::nullopt), locks);
  // The length read before the wait is out of date by now. Had the append kept to account 2's
  // place, it would have written over the other run's record; instead its zeros go to account 3.
  EXPECT_EQ(system.bytes(kPlayer), file + theirs + std::string(kRecordSize, '\0'));
}

// Every call of the append failing in turn: the file keeps its old length,
// or, where the failure comes once the record is written, holds it whole;
// a journal left says that the next run rolls it back, and that run does.
TEST(AddAccount, ACallFailingAtAnyPointLeavesTheOldFileOrTheNewRecordWhole) {
  const std::string file = named_file(3);
  const std::string added = file + std::string(kRecordSize, '\0');
  for (const Call call : {Call::reserve, Call::create_new, Call::write_all, Call::sync,
                          Call::sync_directory, Call::write, Call::remove, Call::close}) {
    // Some of these calls are made fewer than three times. The failure then never comes, and the
    // run has to succeed like any other.
    for (int nth = 1; nth <= 3; ++nth) {
      SCOPED_TRACE(std::string(testing_support::call_name(call)) + " " + std::to_string(nth));
      ScriptedSystem system;
      system.add_bytes(kPlayer, file);
      system.fail(call, nth, EIO);
      LockPolicy locks;
      StderrCapture err;
      bool failed = false;
      try {
        add_account(system, kDir, account(std::nullopt), locks);
      } catch (const Failure&) {
        failed = true;
      }
      // A run may get past a failed call, but if it reports success the record must be there. If
      // it reports failure and left no journal, either whole state will do. With a journal left,
      // the file may hold part of a record, so it is judged only after the next run.
      if (!failed) {
        EXPECT_EQ(system.bytes(kPlayer), added);
      } else if (system.files.count(kJournal) == 0) {
        EXPECT_TRUE(system.bytes(kPlayer) == file || system.bytes(kPlayer) == added);
      }
      // The next run finds the file as it was or with the record, whole.
      LockPolicy again;
      {
        // Opening the store for recovery is what rolls back a journal left behind. It gets a lock
        // policy of its own, as a new run would, and the block ends its life before the handles
        // are counted.
        PlayerStore store(system, kDir, platform::File::Access::read_write, StoreUse::recover,
                          again);
        store.close();
      }
      err.end();
      EXPECT_TRUE(system.bytes(kPlayer) == file || system.bytes(kPlayer) == added);
      // A failure reported with the record still in place is allowed only for calls that can come
      // after the record is written. A failed reserve, journal write or sync must end with the old
      // file.
      if (failed && system.bytes(kPlayer) == added) {
        EXPECT_TRUE(call == Call::remove || call == Call::sync_directory || call == Call::close);
      }
      EXPECT_EQ(system.files.count(kJournal), 0u);
      EXPECT_EQ(system.open_handles(), 0);
    }
  }
}

// A journal of an append rolls back only while the file's length is what
// the append made it, or its old one.
TEST(AddAccount, TheRollBackCutsTheFileBackOnlyWhileItHoldsTheAppend) {
  const std::string file = named_file(3);
  RecordChanges append;
  // The old length, 3 * 236 = 708 bytes, is both where the record goes and what the roll back cuts
  // the file to.
  append.appended_to = record_offset(3);
  append.add(3, PlayerRecord(), patterned_record(33));
  const std::span<const char> journal_bytes = append.journal();
  const std::string journal(journal_bytes.begin(), journal_bytes.end());
  const std::string appended = file + record_bytes(patterned_record(33));
  const std::string longer = appended + record_bytes(patterned_record(44));
  struct Row {
    std::string name;
    std::string found;
    std::string after;
  };
  // The lengths are 708, 944, 711 and 1180 bytes. Up to 944 the file holds at most this append, in
  // part or whole, and is cut to 708. At 1180 another record follows, and cutting would destroy
  // it, so the file is left alone.
  const Row rows[] = {
      {"NotYetAppended", file, file},
      {"Appended", appended, file},
      {"AppendedPartWay", file + "abc", file},
      {"AnotherRecordAppendedSince", longer, longer},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSystem system;
    system.add_bytes(kPlayer, row.found);
    system.add_bytes(kJournal, journal);
    LockPolicy locks;
    StderrCapture err;
    {
      PlayerStore store(system, kDir, platform::File::Access::read_write, StoreUse::recover, locks);
      // The store's own open sees the file as the roll back left it.
      EXPECT_EQ(store.size(), static_cast<std::int64_t>(row.after.size()));
      store.close();
    }
    const std::string said = err.end();
    EXPECT_EQ(system.bytes(kPlayer), row.after);
    // The journal goes even when the file was not cut back; left there, it would be met again by
    // each later run.
    EXPECT_EQ(system.files.count(kJournal), 0u);
    if (row.after == longer) {
      // Leaving the append in place is not silent: the warning has to say that the file was kept
      // as it is.
      EXPECT_NE(said.find("kept"), std::string::npos) << said;
    }
  }
}

}  // namespace
