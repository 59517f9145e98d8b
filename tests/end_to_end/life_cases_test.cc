// The end-to-end table of the player file's life: --backup, --restore,
// --check and --add-account, each case a fresh directory, the real binary,
// and the exit code, standard output, standard error and every byte of
// every file afterwards. Part of heroform_cases, so it runs against the
// Windows build under wine as well (see support/end_to_end.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/end_to_end.h"
#include "support/records.h"

namespace {

using namespace testing_support;

// The record is taken by value, so the caller's stays as it was and the changed copy is returned.
// The name must fit the field's capacity: nothing here checks it, and a longer one would run over
// the bytes of the next field.
PlayerRecord with_name(PlayerRecord r, const std::string& name) {
  const Field& f = field_named("Name");
  // A text field is a length byte at f.pos followed by f.capacity bytes of characters.
  r.bytes[f.pos] = static_cast<std::uint8_t>(name.size());
  // The old characters go first. Writing Wren over N2Name without this would leave "me" behind the
  // new name, and the files are compared byte for byte.
  std::fill_n(r.bytes.begin() + f.pos + 1, f.capacity, 0);
  std::copy(name.begin(), name.end(), r.bytes.begin() + f.pos + 1);
  return r;
}

// The value is not held to the field's range, which is what lets check_cases build a record that
// --check must find damaged.
PlayerRecord with_number(PlayerRecord r, std::string_view key, std::int64_t value) {
  const Field& f = field_named(key);
  // The cast keeps the low 32 bits, so a negative value is stored in two's complement: -51 is
  // 0xFFFFFFCD, and the two bytes of Gems take 0xFFCD.
  store_le(&r.bytes[f.pos], f.width(), static_cast<std::uint32_t>(value));
  return r;
}

// Four sound players, N0Name to N3Name.
const std::string& players() {
  // Built on the first call and shared by the tables after that; callers that change it work on a
  // copy.
  static const std::string file = sound_file(4);
  return file;
}

// `file` with record `account` replaced.
std::string with_record(std::string file, std::size_t account, const PlayerRecord& r) {
  // The new bytes take the place of exactly as many old ones, so the length and any tail stay. The
  // account must be in the file: one past the last would append a record instead, and one further
  // on throws std::out_of_range.
  file.replace(account * kRecordSize, kRecordSize, record_bytes(r));
  return file;
}

// A game directory with one player file of the given bytes, plus whatever else the case needs
// beside it. A name that ends in a slash is a directory.
Tree game(const std::string& file, const Tree& more = {}) {
  return plus({{"lord/", ""}, {"lord/player.dat", file}}, more);
}

// A backup is the file byte for byte, tail included, and replaces an older copy. The names that
// belong to the player file itself, its lock file, its journal and the history are refused with
// exit 1, whereas a player file that is not there is exit 2.
std::vector<Case> backup_cases() {
  // Four whole records and 17 bytes more, so a backup that copied only whole records would come
  // out short.
  const std::string tailed = players() + "tail of 17 bytes.";
  // The shared end of the refusals, appended to each message.
  const std::string refused = "; choose another name\n";
  return {
      {"CopiesEveryByteTailIncluded",
       {"--backup", "copy.dat", "lord"},
       "",
       game(tailed, {{"copy.dat", "an older copy"}}),
       0,
       "",
       "",
       game(tailed, {{"copy.dat", tailed}})},
      {"RefusesThePlayerFileInAnyCase",
       {"--backup", "lord/PLAYER.DAT", "lord"},
       "",
       game(players()),
       1,
       "",
       "heroform: option --backup 'lord/PLAYER.DAT': is the player file lord%/player.dat" + refused,
       game(players()),
       false,
       true},
      {"RefusesTheLockFilesName",
       {"--backup", "lord/player.daX", "lord"},
       "",
       game(players()),
       1,
       "",
       "heroform: option --backup 'lord/player.daX': is the player file's lock file "
       "lord%/player.daX" +
           refused,
       game(players())},
      {"RefusesTheJournalsName",
       {"--backup", "lord/player.jnl", "lord"},
       "",
       game(players()),
       1,
       "",
       "heroform: option --backup 'lord/player.jnl': is the player file's journal "
       "lord%/player.jnl" +
           refused,
       game(players())},
      {"RefusesTheHistory",
       {"--backup", "lord/heroform.log", "lord"},
       "",
       game(players()),
       1,
       "",
       "heroform: option --backup 'lord/heroform.log': is the history of changes "
       "lord%/HEROFORM.LOG" +
           refused,
       game(players())},
      {"AMissingPlayerFile",
       {"--backup", "copy.dat", "lord"},
       "",
       {{"lord/", ""}},
       2,
       "",
       "heroform: lord%/player.dat: No such file or directory\n",
       {{"lord/", ""}},
       true},
  };
}

// --check reports and never repairs: each row expects the tree unchanged. Damage is exit 5, with
// the findings on standard output and a one-line summary on standard error.
std::vector<Case> check_cases() {
  // Three faults in one file: Gems of account 1 is -51, one below the lowest value allowed;
  // account 3 gets account 0's name in another case; and two bytes follow the last record. The
  // lock file in the case's tree makes the fourth.
  const std::string damaged =
      with_record(with_record(players(), 1, with_number(record_at(players(), 1), "Gems", -51)), 3,
                  with_name(record_at(players(), 3), "n0name")) +
      "xy";
  // The player file's name as a JSON string: a backslash escaped.
  const std::string player =
      target().separator == '/' ? "\"lord/player.dat\"" : "\"lord\\\\player.dat\"";
  // The sizes follow from 236 bytes a record: four are 944, so one byte more gives the size 945
  // and the tail 1 in the JSON.
  return {
      {"ASoundFile",
       {"--check", "lord"},
       "",
       game(players()),
       0,
       with_separator("lord%/player.dat: 4 records of 236 bytes\nsound\n"),
       "",
       game(players())},
      {"ADamagedFileAndALockFileLeftBehind",
       {"--check", "lord"},
       "",
       game(damaged, {{"lord/player.daX", ""}}),
       5,
       with_separator(
           "lord%/player.dat: 4 records of 236 bytes, and 2 bytes after them\n"
           "lord%/player.dat: 2 bytes after the last whole record: its length is no whole number "
           "of records of 236 bytes\n"
           "lord%/player.dat: account 1: Gems is -51, beyond the field's range, -50 to 32767\n"
           "lord%/player.dat: accounts 0, 3 share the name N0Name\n"
           "lord%/player.daX: a lock file left behind: no running program shows that it holds "
           "it\n"
           "damaged: 4 faults\n"),
       "heroform: lord%/player.dat: damaged: 4 faults\n",
       game(damaged, {{"lord/player.daX", ""}})},
      {"AsJson",
       {"--check", "--json", "lord"},
       "",
       game(players() + "x"),
       5,
       "{\"file\":" + player +
           ",\"size\":945,\"records\":4,\"tail\":1,\"sound\":false,"
           "\"faults\":[{\"kind\":\"tail\",\"file\":" +
           player + ",\"bytes\":1}],\"notes\":[]}\n",
       "heroform: lord%/player.dat: damaged: 1 fault\n",
       game(players() + "x")},
  };
}

// Accounts named on the command line must be in both files, or nothing is restored and the exit
// code is 3. With no account named, or with all, the accounts that both files hold are restored,
// and neither file's surplus is an error.
std::vector<Case> restore_cases() {
  std::string backup;
  // Seeds 10 to 13 and the names Old 0 to Old 3 keep the backup's records apart from the live
  // ones, whose names are N0Name to N3Name, so a restored record can be told from one left alone.
  for (std::uint16_t a = 0; a < 4; ++a) {
    backup += record_bytes(with_name(sound_record(a + 10), "Old " + std::to_string(a)));
  }
  // Account 2 is renamed in the live file alone, so @wren can only be found there and not in the
  // backup.
  const std::string live = with_record(players(), 2, with_name(record_at(players(), 2), "Wren"));
  // The expected result of restoring one account: record 2 is the backup's, its name included, and
  // the other three are still the live ones.
  const std::string one_back = with_record(live, 2, record_at(backup, 2));
  // A backup one record shorter than the live file. Restoring it leaves account 3 and the live
  // file's own tail in place.
  const std::string three = backup.substr(0, 3 * kRecordSize);
  // WhatWouldChange starts from the backup with only Gems set to 7, so a single field differs and
  // a single line is printed; the dry run of --restore adds no line of totals.
  return {
      {"OneAccountByName",
       {"--restore", "copy.dat", "lord", "@wren"},
       "",
       game(live, {{"copy.dat", backup}}),
       0,
       "",
       "",
       game(one_back, {{"copy.dat", backup}})},
      {"EveryAccountBothHoldATailLeftOut",
       {"--restore", "copy.dat", "lord"},
       "",
       game(live + "zz", {{"copy.dat", three + "tail"}}),
       0,
       "",
       "heroform: warning: copy.dat: 4 bytes after its last whole record, left out\n",
       game(three + live.substr(3 * kRecordSize) + "zz", {{"copy.dat", three + "tail"}})},
      {"ALongerBackupAppendsNothing",
       {"--restore", "copy.dat", "lord", "all"},
       "",
       game(live.substr(0, 2 * kRecordSize), {{"copy.dat", backup}}),
       0,
       "",
       "",
       game(backup.substr(0, 2 * kRecordSize), {{"copy.dat", backup}})},
      {"WhatWouldChange",
       {"-n", "--restore", "copy.dat", "lord", "2"},
       "",
       game(with_record(backup, 2, with_number(record_at(backup, 2), "Gems", 7)),
            {{"copy.dat", backup}}),
       0,
       "Account 2: Gems 7 -> " +
           std::to_string(number_value(field_named("Gems"), record_at(backup, 2))) + "\n",
       "",
       game(with_record(backup, 2, with_number(record_at(backup, 2), "Gems", 7)),
            {{"copy.dat", backup}})},
      {"AnAccountBeyondTheBackup",
       {"--restore", "copy.dat", "lord", "1", "3"},
       "",
       game(live, {{"copy.dat", three}}),
       3,
       "",
       "heroform: copy.dat: holds no record of account 3; its records are of accounts 0 to 2; "
       "nothing changed\n",
       game(live, {{"copy.dat", three}})},
      {"AnAccountBeyondTheLiveFile",
       {"--restore", "copy.dat", "lord", "3"},
       "",
       game(live.substr(0, 3 * kRecordSize), {{"copy.dat", backup}}),
       3,
       "",
       "heroform: lord%/player.dat: no record for account 3: the file holds 3 records\n",
       game(live.substr(0, 3 * kRecordSize), {{"copy.dat", backup}}),
       true},
  };
}

// A new record goes right after the last one, so its number is the count of records before it:
// four records, and it prints 4. That holds only while the file ends on a whole record, hence the
// refusal of a tail of even one byte.
std::vector<Case> add_account_cases() {
  // The record expected from --from 1 with two edits: all of account 1 except Name and Level. A
  // name is unique in any case, so n2name clashes with N2Name, while a record of zero bytes, with
  // no name at all, is accepted.
  PlayerRecord copy = with_name(record_at(players(), 1), "Newcomer");
  copy = with_number(copy, "Level", 1);
  return {
      {"ZeroBytesAndItsNumber",
       {"--add-account", "lord"},
       "",
       game(players()),
       0,
       "4\n",
       "",
       game(players() + std::string(kRecordSize, '\0'))},
      {"ACopyWithANameOfItsOwn",
       {"--add-account", "--from", "1", "--set", "Name=Newcomer", "--set", "Level=1", "lord"},
       "",
       game(players()),
       0,
       "4\n",
       "",
       game(players() + record_bytes(copy))},
      {"ACopyWithoutAName",
       {"--add-account", "--from", "1", "lord"},
       "",
       game(players()),
       1,
       "",
       "heroform: option --from: a copy needs a Name of its own: --set Name=...\n",
       game(players())},
      {"ANameAnotherPlayerHas",
       {"--add-account", "--set", "Name=n2name", "lord"},
       "",
       game(players()),
       2,
       "",
       "heroform: the new account: its Name n2name is account 2's already; nothing changed\n",
       game(players())},
      {"AFileWithATail",
       {"--add-account", "lord"},
       "",
       game(players() + "x"),
       2,
       "",
       "heroform: lord%/player.dat: 1 byte after its last whole record, where the new record "
       "would go (heroform --check tells more); nothing changed\n",
       game(players() + "x")},
  };
}

// The four tables share the EndToEnd fixture with the other tables of the binary, so each prefix
// must be its own.
INSTANTIATE_TEST_SUITE_P(Backup, EndToEnd, testing::ValuesIn(backup_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Check, EndToEnd, testing::ValuesIn(check_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Restore, EndToEnd, testing::ValuesIn(restore_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(AddAccount, EndToEnd, testing::ValuesIn(add_account_cases()), case_name);

}  // namespace
