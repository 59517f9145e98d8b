// The end-to-end table of the options for scripts (-f, --dry-run, --strict,
// --list), the text encodings and exit code 3: each case lays out a fresh
// directory, runs the binary in it with the given standard input, and
// checks the exit code, standard output, standard error and every entry
// and byte in the directory afterwards. Part of heroform_cases, so it runs
// against the Windows build under wine as well (see support/end_to_end.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "record/player_record.h"
#include "support/end_to_end.h"
#include "text/hero_form.h"

namespace {

using namespace testing_support;

// A record whose name and level are set, the rest patterned.
player_record named(std::uint16_t seed, const std::string& name, std::uint8_t length,
                    std::int16_t level) {
  // The name and its length byte are given separately so that a test can make them disagree, as
  // with length 200 for 20 characters. Bytes 1 to 20 are cleared first, or the pattern would
  // remain behind a short name. The name must have at most 20 characters, since the copy has no
  // bound of its own and would run on into the bytes after the field.
  player_record r = patterned_record(seed);
  r.bytes[0] = length;
  std::fill_n(r.bytes.begin() + 1, 20, 0);
  std::copy(name.begin(), name.end(), r.bytes.begin() + 1);
  // Level is a signed 16-bit number, stored low byte first: -1 becomes FF FF.
  store_le(&r.bytes[127], 2, static_cast<std::uint16_t>(level));
  return r;
}

// The three patterned records, record 1 changed by `change`.
std::string players_changed(void (*change)(player_record&)) {
  // The parameter is a plain function pointer, so the lambdas passed in cannot capture anything;
  // the values they need are written inside them.
  std::string bytes = player_file_bytes(3);
  player_record r = patterned_record(1);
  change(r);
  // Record 1 starts one record size into the file, behind record 0. The replacement has the same
  // length, so record 2 stays where it was.
  bytes.replace(kRecordSize, kRecordSize, record_bytes(r));
  return bytes;
}

std::string utf16(const std::string& ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    // Pads each character with a zero byte, which is right for ASCII only: 'G' becomes 00 47 or 47
    // 00. The braces matter, since std::string(c, '\0') would mean c copies of a zero byte.
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// A case gives, in this order, its name, the arguments, standard input, the directory before, the
// exit code, standard output, standard error and the directory after. Where a run must change
// nothing, the trees before and after are the same.
std::vector<Case> option_cases() {
  const std::string players = player_file_bytes(3);
  // A name that ends in a slash is a directory and has no content.
  const Tree game = {{"lord/", ""}, {"lord/player.dat", players}};
  const player_record one = patterned_record(1);
  // The values before an import are taken from the pattern through export_value, so the expected
  // dry-run lines hold whatever numbers the pattern gives.
  const std::string gems_now = export_value(field_named("Gems"), one);
  const std::string gold_now = export_value(field_named("GoldInBank"), one);
  // Gems takes two bytes at 156 and GoldInBank four at 113. They are stored straight into the
  // record, so that the expected files do not come from the import they are to check. For
  // GoldInBank, 1000 becomes E8 03 00 00.
  const std::string gems5 =
      players_changed([](player_record& r) { store_le(&r.bytes[156], 2, 5); });
  const std::string gold1000 =
      players_changed([](player_record& r) { store_le(&r.bytes[113], 4, 1000); });
  const std::string notice = "Shared open of heroform.1 failed!\nNotify the sysop!\n\n";

  // Three records for the list, the names with odd bytes: bytes above 127
  // (shown as they are) and a control character (shown as an escape); a
  // length beyond the field; a zero byte that ends a name early.
  const std::string listed = record_bytes(named(0, "Bob", 3, 5)) +
                             record_bytes(named(1, "\x8e\xfe\x01x", 4, -1)) +
                             record_bytes(named(2, "Twenty characters!!!", 200, 32767)) +
                             record_bytes(named(3, std::string("Ann\0Zed", 7), 7, 0));
  // Record 1's control byte is shown as the four characters \x01. Record 2 claims 200 characters
  // but yields the 20 of its field, and record 3 claims 7 but ends at its zero byte, as Ann. The
  // 100 bytes that one case puts after these records are less than a record and give no line.
  const std::string list_out =
      "0\tBob\t5\n1\t\x8e\xfe\\x01x\t-1\n2\tTwenty characters!!!\t32767\n3\tAnn\t0\n";

  // Accounts count from 0, so in a file of three records account 3 is the first without one.
  // DryRunWithChanges sets Gems to 5 and later to 6: one line with the final value is expected,
  // and it comes after GoldInBank although the text names Gems first. Its Level line repeats the
  // current value and so is not reported. DryRunWithoutChanges adds an Account line for another
  // account and an unknown key, which without --strict neither fail nor print anything.
  std::vector<Case> cases = {
      // Text encodings.
      {"Utf8MarkSkipped",
       {"W", "1", "1", "lord"},
       "",
       plus(game, {{"heroform.1", "\xEF\xBB\xBFGems 5\r\n"}}),
       0,
       "",
       "",
       {{"lord/", ""}, {"lord/player.dat", gems5}, {"heroform.1", "\xEF\xBB\xBFGems 5\r\n"}}},
      {"Utf16LittleEndianRefused",
       {"W", "1", "1", "lord"},
       "",
       plus(game, {{"heroform.1", utf16("Gems 5\r\n", false)}}),
       2,
       "",
       "heroform: heroform.1: the file is UTF-16 text; save it as ANSI or UTF-8\n",
       plus(game, {{"heroform.1", utf16("Gems 5\r\n", false)}})},
      {"Utf16BigEndianRefused",
       {"W", "1", "1", "lord"},
       "",
       plus(game, {{"heroform.1", utf16("Gems 5\r\n", true)}}),
       2,
       "",
       "heroform: heroform.1: the file is UTF-16 text; save it as ANSI or UTF-8\n",
       plus(game, {{"heroform.1", utf16("Gems 5\r\n", true)}})},
      {"Utf16OnStandardInputRefused",
       {"-f", "-", "W", "1", "1", "lord"},
       utf16("Gems 5\r\n", false),
       game,
       2,
       "",
       "heroform: standard input: the file is UTF-16 text; save it as ANSI or UTF-8\n",
       game},

      // Exit code 3, in each way of reading the record.
      {"NoRecordDryRun",
       {"-n", "W", "1", "3", "lord"},
       "",
       plus(game, {{"heroform.1", "Gems 5\r\n"}}),
       3,
       "",
       "heroform: lord%/player.dat: no record for account 3: the file holds 3 records\n",
       plus(game, {{"heroform.1", "Gems 5\r\n"}})},
      {"NoRecordExportToStandardOutput",
       {"-f", "-", "R", "1", "3", "lord"},
       "",
       game,
       3,
       "",
       "heroform: lord%/player.dat: no record for account 3: the file holds 3 records\n",
       game},

      // The list.
      {"ListEmptyFile",
       {"--list", "lord"},
       "",
       {{"lord/", ""}, {"lord/player.dat", ""}},
       0,
       "",
       "",
       {{"lord/", ""}, {"lord/player.dat", ""}}},
      {"ListOddNamesAndAPartialLastRecord",
       {"--list", "lord"},
       "",
       {{"lord/", ""}, {"lord/player.dat", listed + std::string(100, 'x')}},
       0,
       list_out,
       "",
       {{"lord/", ""}, {"lord/player.dat", listed + std::string(100, 'x')}}},
      {"ListFromCurrentDirectory",
       {"--list", ""},
       "",
       {{"PLAYER.DAT", listed}},
       0,
       list_out,
       "",
       {{"PLAYER.DAT", listed}}},
      {"ListMissingFile",
       {"--list", "nowhere"},
       "",
       {},
       2,
       "",
       "heroform: nowhere%/player.dat: No such file or directory\n",
       {}},

      // -f: standard output, standard input, a file elsewhere.
      {"ExportToStandardOutput",
       {"-f", "-", "R", "1", "0", "lord"},
       "",
       game,
       0,
       format_hero_form(0, patterned_record(0)),
       "",
       game,
       true},
      {"ImportFromStandardInput",
       {"-f", "-", "W", "0", "1", "lord"},
       "GoldInBank 1000\r\n",
       game,
       0,
       "",
       "",
       {{"lord/", ""}, {"lord/player.dat", gold1000}}},
      {"ExportToAFileElsewhere",
       {"--file=out/one.txt", "R", "1", "2", "lord"},
       "",
       plus(game, {{"out/", ""}, {"out/one.txt", "old"}}),
       0,
       "",
       "",
       plus(game, {{"out/", ""}, {"out/one.txt", format_hero_form(2, patterned_record(2))}})},
      {"ImportFromAFileElsewhere",
       {"-f", "in/edit.txt", "W", "1", "1", "lord"},
       "",
       plus(game, {{"in/", ""}, {"in/edit.txt", "Gems 5\r\n"}}),
       0,
       "",
       "",
       {{"lord/", ""}, {"lord/player.dat", gems5}, {"in/", ""}, {"in/edit.txt", "Gems 5\r\n"}}},
      {"ImportFromAMissingFileElsewhere",
       {"-f", "in/none.txt", "W", "1", "1", "lord"},
       "",
       plus(game, {{"in/", ""}}),
       2,
       "Shared open of in/none.txt failed!\nNotify the sysop!\n\n",
       "heroform: in/none.txt: No such file or directory\n",
       plus(game, {{"in/", ""}}),
       false,
       true},

      // --dry-run.
      {"DryRunWithChanges",
       {"--dry-run", "W", "1", "1", "lord"},
       "",
       plus(game, {{"heroform.1", "Gems 5\r\nGoldInBank 1000\r\nGems 6\r\nLevel " +
                                      export_value(field_named("Level"), one) + "\r\n"}}),
       0,
       "GoldInBank " + gold_now + " -> 1000\nGems " + gems_now + " -> 6\n",
       "",
       plus(game, {{"heroform.1", "Gems 5\r\nGoldInBank 1000\r\nGems 6\r\nLevel " +
                                      export_value(field_named("Level"), one) + "\r\n"}})},
      {"DryRunWithoutChanges",
       {"-n", "-f", "-", "W", "1", "1", "lord"},
       "Gems " + gems_now + "\r\nAccount 7\r\nNoSuchKey 1\r\n",
       game,
       0,
       "",
       "",
       game},
      {"DryRunMissingTextFile",
       {"-n", "W", "1", "1", "lord"},
       "",
       game,
       2,
       notice,
       "heroform: heroform.1: No such file or directory\n",
       game},

      // --strict: a clean file, with the lines the export writes and the
      // import passes over, is applied; a lock file that cannot be made is
      // an error.
      {"StrictCleanFile",
       {"--strict", "-f", "-", "W", "1", "1", "lord"},
       "Account 1\r\nRealName  Any thing \r\n  Gems 5\r\nName Twenty characters!!!\r\n\r\n"
       "GoldInBank 1000\nGoldInBank 0\r\nGoldInBank 2147483647\r\nGems -50\r\n"
       "Gems 5",
       game,
       0,
       "",
       "",
       {{"lord/", ""}, {"lord/player.dat", players_changed([](player_record& r) {
                          // Of several lines for one key the last one counts: Gems is given as 5,
                          // -50 and 5, GoldInBank as 1000, 0 and 2147483647. The final Gems line
                          // has no line end and still has to be applied, or -50 would remain.
                          store_le(&r.bytes[156], 2, 5);
                          store_le(&r.bytes[113], 4, 2147483647);
                          const std::string name = "Twenty characters!!!";
                          // Twenty characters fill the field, so nothing of the old name is left
                          // behind and no clearing is needed, unlike in named().
                          r.bytes[0] = 20;
                          std::copy(name.begin(), name.end(), r.bytes.begin() + 1);
                        })}}},
      {"StrictOnStandardInput",
       {"--strict", "-f", "-", "W", "1", "1", "lord"},
       "Gems 5\r\n\r\nGems 7 gems\r\n",
       game,
       2,
       "",
       "heroform: standard input:3: Gems: '7 gems' has characters after the number; it would be "
       "read as 7\n",
       game},
      {"StrictLockFileCannotBeMade",
       {"--strict", "W", "1", "1", "lord"},
       "",
       plus(game, {{"heroform.1", "Gems 5\r\n"}, {"lord/player.daX/", ""}}),
       2,
       "",
       "heroform: lord%/player.daX: cannot create this lock file: a directory or other non-file is "
       "in its place\n",
       plus(game, {{"heroform.1", "Gems 5\r\n"}, {"lord/player.daX/", ""}})},

      // Options that do not go together, or lack their file name.
      {"DryRunWithExport",
       {"-n", "R", "1", "1", "lord"},
       "",
       game,
       1,
       kUsageText,
       "heroform: option --dry-run: only for mode W\n",
       game},
      {"FileOptionWithoutName",
       {"--file=", "R", "1", "1", "lord"},
       "",
       game,
       1,
       kUsageText,
       "heroform: option -f: needs a file name\n",
       game},
      {"FileNamedLikeItsOwnLock",
       {"-f", "heroform.x", "W", "1", "1", "lord"},
       "",
       plus(game, {{"heroform.x", "Gems 5\r\n"}}),
       1,
       kUsageText,
       "heroform: option -f: 'heroform.x' ends in X and would be its own lock file; choose "
       "another name\n",
       plus(game, {{"heroform.x", "Gems 5\r\n"}})},
      {"ListWithFileOption",
       {"--list", "-f", "y", "lord"},
       "",
       game,
       1,
       kUsageText,
       "heroform: option --list: takes no -f, --dry-run or --strict\n",
       game},
  };

  // The list's escapes: a name's control bytes and backslash never start a
  // line or a column, so that each line is one account of three columns.
  const std::string forged =
      record_bytes(named(0, "A\tB", 3, 1)) + record_bytes(named(1, "Axe\nHitMax 32000", 16, 2)) +
      record_bytes(named(2, "a\rb\r\n", 5, 3)) +
      record_bytes(named(3, "\x1b[2J\x1b]0;x\x07", 11, 4)) +
      record_bytes(named(4, "\x01\x08\x1a\x1f\x7f", 5, 5)) +
      record_bytes(named(5, "C:\\x41\\", 7, 6)) + record_bytes(named(6, "\x80\xff", 2, 7));
  // Tab, line feed and carriage return get a letter escape, other control bytes and 7F get \x and
  // two hex digits, and bytes from 80 up pass unchanged. A backslash is doubled, so that account
  // 5, whose name really holds the characters \x41, cannot be mistaken for one with an escaped
  // byte. Without the escapes, account 1 would show HitMax 32000 on a line of its own.
  cases.push_back({"ListShowsControlBytesAsEscapes",
                   {"--list", "lord"},
                   "",
                   {{"lord/", ""}, {"lord/player.dat", forged}},
                   0,
                   "0\tA\\tB\t1\n"
                   "1\tAxe\\nHitMax 32000\t2\n"
                   "2\ta\\rb\\r\\n\t3\n"
                   "3\t\\x1b[2J\\x1b]0;x\\x07\t4\n"
                   "4\t\\x01\\x08\\x1a\\x1f\\x7f\t5\n"
                   "5\tC:\\\\x41\\\\\t6\n"
                   "6\t\x80\xff\t7\n",
                   "",
                   {{"lord/", ""}, {"lord/player.dat", forged}}});

  // A player file of 40,000 records: the list shows the accounts that the
  // command line can name, 0 to 32767, and no more.
  std::string forty_thousand(40000 * kRecordSize, '\0');
  // These include both sides of the limit: 32767 is the last account listed, 32768 the first left
  // out. The level is account % 100, which makes 67 for account 32767.
  for (const auto& [account, name] : {std::pair{0, "First"}, std::pair{32767, "Last"},
                                      std::pair{32768, "Beyond"}, std::pair{39999, "End"}}) {
    forty_thousand.replace(static_cast<std::size_t>(account) * kRecordSize, kRecordSize,
                           record_bytes(named(1, name, static_cast<std::uint8_t>(std::strlen(name)),
                                              static_cast<std::int16_t>(account % 100))));
  }
  std::string accounts_up_to_32767 = "0\tFirst\t0\n";
  // The records in between are all zero bytes, so they have an empty name and level 0, and two
  // tabs stand together.
  for (int account = 1; account < 32767; ++account) {
    accounts_up_to_32767 += std::to_string(account) + "\t\t0\n";
  }
  accounts_up_to_32767 += "32767\tLast\t67\n";
  Case beyond = {"ListShowsTheAccountsUpTo32767Only",
                 {"--list", "lord"},
                 "",
                 {{"lord/", ""}, {"lord/player.dat", forty_thousand}},
                 0,
                 accounts_up_to_32767,
                 "",
                 {{"lord/", ""}, {"lord/player.dat", forty_thousand}}};
  beyond.max_seconds = 10;
  cases.push_back(beyond);

  // --strict refuses each kind of line that would not be applied as
  // written; the line before it is fine, and nothing is changed.
  const struct {
    const char* name;
    std::string line;
    // What follows "heroform: heroform.1:2: " on standard error. The stored numbers follow from
    // the field's width: 300 in a signed byte is 300 - 256 = 44, and 99999999999 less 23 times
    // 2^32 is 1215752191. Clamped values come out as 2000000000 or 32000 instead. The last entry
    // holds a second message after a line break: a piece is 80 characters, so "Name " and 75
    // letters fill it and 15 letters are left over.
    std::string fault;
  } refused[] = {
      {"UnknownKey", "Gold 5", "unknown key 'Gold'"},
      {"KeyWithoutValue", "Gems", "Gems: no value"},
      {"KeyWithEmptyNumber", "Gems ", "Gems: no value"},
      {"TextTooLong", "Name Twenty-one characters", "Name: 21 characters, but the field holds 20"},
      {"CharactersAfterTheNumber", "Gems 1e5",
       "Gems: '1e5' has characters after the number; it would be read as 1"},
      {"NotANumber", "Gems many", "Gems: 'many' is not a number"},
      {"CutToTheField", "Class 300",
       "Class: 300 would be stored as 44; the field keeps -128 to 127"},
      {"Wrapped", "GoldInBank 99999999999",
       "GoldInBank: 99999999999 would be stored as 1215752191; the field keeps 0 to 2147483647"},
      {"Clamped", "GoldInHand -100",
       "GoldInHand: -100 would be stored as 2000000000; the field keeps 0 to 2147483647"},
      {"ClampedSixteenBits", "HitPoints -51",
       "HitPoints: -51 would be stored as 32000; the field keeps -50 to 32767"},
      {"TabAsSeparator", "Gems\t5", "Gems: a tab between key and value; use one space"},
      {"TwoSpacesAsSeparator", "Gems  5", "Gems: more than one space between key and value"},
      {"LineLongerThanAPiece", "Name " + std::string(90, 'a'),
       "Name: 75 characters, but the field holds 20\nheroform: heroform.1:2: longer than 80 "
       "characters: the rest would be read as a line of its own"},
  };
  for (const auto& r : refused) {
    // The Gems line is valid and would be applied on its own. Since the tree after equals the tree
    // before, one refused line has to hold back the whole import, even the lines already read. It
    // also makes the faulty line number 2, as the expected messages say.
    const std::string text = "Gems 5\r\n" + r.line + "\r\n";
    cases.push_back({std::string("Strict") + r.name,
                     {"--strict", "W", "1", "1", "lord"},
                     "",
                     plus(game, {{"heroform.1", text}}),
                     2,
                     "",
                     "heroform: heroform.1:2: " + r.fault + "\n",
                     plus(game, {{"heroform.1", text}})});
  }
  return cases;
}

// Makes one test of each case, named by what case_name returns. GoogleTest wants these names
// unique and made of letters, digits and underscores, so a new case should keep to that as well.
INSTANTIATE_TEST_SUITE_P(Options, EndToEnd, testing::ValuesIn(option_cases()), case_name);

}  // namespace
