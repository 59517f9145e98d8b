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
#include "text/cp437.h"
#include "text/field_value.h"
#include "text/reports.h"
#include "text/text_form.h"

namespace {

using namespace testing_support;

// A record whose name and level are set, the rest patterned.
PlayerRecord named(std::uint16_t seed, const std::string& name, std::uint8_t length,
                   std::int16_t level) {
  // The length byte is a parameter of its own, apart from name.size(), so that a record can claim
  // more characters than it holds or than the field has room for: 200 for a name of 20. The name
  // itself must be at most 20 characters, since a longer one would run past the bytes cleared
  // below.
  PlayerRecord r = patterned_record(seed);
  r.bytes[0] = length;
  // Clears the pattern from the 20 character bytes, so that what follows a short name is zero.
  // Byte 0, the length, is already set.
  std::fill_n(r.bytes.begin() + 1, 20, 0);
  std::copy(name.begin(), name.end(), r.bytes.begin() + 1);
  // The level is two bytes at 127, low byte first; the cast turns -1 into 0xFFFF.
  store_le(&r.bytes[127], 2, static_cast<std::uint16_t>(level));
  return r;
}

// The three patterned records, record 1 changed by `change`.
std::string players_changed(void (*change)(PlayerRecord&)) {
  // The parameter is a plain function pointer, so only a lambda without captures can be passed:
  // the change has to name its bytes and values itself.
  std::string bytes = player_file_bytes(3);
  PlayerRecord r = patterned_record(1);
  change(r);
  // Record 1 starts at byte kRecordSize. As many bytes go in as come out, so records 0 and 2 stay
  // where they were.
  bytes.replace(kRecordSize, kRecordSize, record_bytes(r));
  return bytes;
}

// Right for ASCII alone, because the high byte of each unit is written as zero. The byte order
// mark comes first: FE FF for big-endian, FF FE for little-endian.
std::string utf16(const std::string& ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    // The braces make a string of these two characters. With parentheses the same arguments would
    // mean a count and a fill character, and '\0' as the count would give an empty string.
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// The options for scripts and the text file's encodings. The first part is a plain table; the
// cases with long or generated data are appended after it. Most start from the same three
// patterned records, and the changed files are built here from the field positions, not by the
// binary, so that the expectation does not lean on the code under test.
std::vector<Case> option_cases() {
  const std::string players = player_file_bytes(3);
  const Tree game = {{"lord/", ""}, {"lord/player.dat", players}};
  // The same record as number 1 in players, kept apart so that the values it holds now can be put
  // into the expected output of a dry run.
  const PlayerRecord one = patterned_record(1);
  const std::string gems_now = export_value(field_named("Gems"), one);
  const std::string gold_now = export_value(field_named("GoldInBank"), one);
  // Gems is two bytes at 156. The whole file is the expectation, so a changed byte anywhere else
  // fails the case too.
  const std::string gems5 = players_changed([](PlayerRecord& r) { store_le(&r.bytes[156], 2, 5); });
  // GoldInBank is four bytes at 113.
  const std::string gold1000 =
      players_changed([](PlayerRecord& r) { store_le(&r.bytes[113], 4, 1000); });
  // This notice goes to standard output, beside the usual error line on standard error, and a dry
  // run prints it as well.
  const std::string notice = "Shared open of heroform.1 failed!\nNotify the sysop!\n\n";

  // Three records for the list, the names with odd bytes: bytes above 127
  // (shown as they are) and a control character (shown as an escape); a
  // length beyond the field; a zero byte that ends a name early.
  const std::string listed = record_bytes(named(0, "Bob", 3, 5)) +
                             record_bytes(named(1, "\x8e\xfe\x01x", 4, -1)) +
                             record_bytes(named(2, "Twenty characters!!!", 200, 32767)) +
                             record_bytes(named(3, std::string("Ann\0Zed", 7), 7, 0));
  // What the four records above must show: the byte 0x01 as the four characters \x01, the claimed
  // length of 200 cut to the 20 the field holds, and Ann ending at its zero byte. That last name
  // is built with its length of 7, since the literal alone would stop at the zero byte. The 100
  // bytes after the last whole record add no line.
  const std::string list_out =
      "0\tBob\t5\n1\t\x8e\xfe\\x01x\t-1\n2\tTwenty characters!!!\t32767\n3\tAnn\t0\n";

  // In DryRunWithChanges the text file sets Gems twice, and the last value counts: one line, to 6.
  // Level is set to the value it already has, so it is neither listed nor counted, and the total
  // is 2 fields. GoldInBank is printed before Gems though the file has them the other way round.
  // Without --strict the unknown key in DryRunWithoutChanges passes in silence; an account that
  // the file lacks is exit 3, dry run or not.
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
      {.name = "ExportToStandardOutput",
       .args = {"-f", "-", "R", "1", "0", "lord"},
       .input = "",
       .before = game,
       .exit_code = 0,
       .out = format_text_form(0, patterned_record(0)),
       .err = "",
       .after = game},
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
       plus(game, {{"out/", ""}, {"out/one.txt", format_text_form(2, patterned_record(2))}})},
      {"ImportFromAFileElsewhere",
       {"-f", "in/edit.txt", "W", "1", "1", "lord"},
       "",
       plus(game, {{"in/", ""}, {"in/edit.txt", "Gems 5\r\n"}}),
       0,
       "",
       "",
       {{"lord/", ""}, {"lord/player.dat", gems5}, {"in/", ""}, {"in/edit.txt", "Gems 5\r\n"}}},
      {.name = "ImportFromAMissingFileElsewhere",
       .args = {"-f", "in/none.txt", "W", "1", "1", "lord"},
       .input = "",
       .before = plus(game, {{"in/", ""}}),
       .exit_code = 2,
       .out = "Shared open of in/none.txt failed!\nNotify the sysop!\n\n",
       .err = "heroform: in/none.txt: No such file or directory\n",
       .after = plus(game, {{"in/", ""}}),
       .system_words = true},

      // --dry-run.
      {"DryRunWithChanges",
       {"--dry-run", "W", "1", "1", "lord"},
       "",
       plus(game, {{"heroform.1", "Gems 5\r\nGoldInBank 1000\r\nGems 6\r\nLevel " +
                                      export_value(field_named("Level"), one) + "\r\n"}}),
       0,
       "GoldInBank " + gold_now + " -> 1000\nGems " + gems_now +
           " -> 6\nTotals: 1 account, 2 fields would change\n",
       "",
       plus(game, {{"heroform.1", "Gems 5\r\nGoldInBank 1000\r\nGems 6\r\nLevel " +
                                      export_value(field_named("Level"), one) + "\r\n"}})},
      {"DryRunWithoutChanges",
       {"-n", "-f", "-", "W", "1", "1", "lord"},
       "Gems " + gems_now + "\r\nAccount 1\r\nNoSuchKey 1\r\n",
       game,
       0,
       "Totals: 0 accounts, 0 fields would change\n",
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
       {{"lord/", ""}, {"lord/player.dat", players_changed([](PlayerRecord& r) {
                          // The last line of the input, Gems 5 without a line end, is still
                          // applied, over the -50 before it.
                          store_le(&r.bytes[156], 2, 5);
                          // The third of three values for GoldInBank. The 0 before it and this one
                          // are the two ends of the field's range, and --strict must let both
                          // pass.
                          store_le(&r.bytes[113], 4, 2147483647);
                          const std::string name = "Twenty characters!!!";
                          // Twenty characters fill the field exactly, the longest name that
                          // --strict accepts, so nothing of the pattern is left over to be
                          // cleared.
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
       "",
       std::string("heroform: option --dry-run: not with mode R; only with mode W, --set, --apply, "
                   "--import or --restore\n") +
           kHelpPointer,
       game},
      {"FileOptionWithoutName",
       {"--file=", "R", "1", "1", "lord"},
       "",
       game,
       1,
       "",
       std::string("heroform: option --file: needs FILE\n") + kHelpPointer,
       game},
      {"FileNamedLikeItsOwnLock",
       {"-f", "heroform.x", "W", "1", "1", "lord"},
       "",
       plus(game, {{"heroform.x", "Gems 5\r\n"}}),
       1,
       "",
       std::string(
           "heroform: option --file: 'heroform.x' ends in X and would be its own lock file; choose "
           "another name\n") +
           kHelpPointer,
       plus(game, {{"heroform.x", "Gems 5\r\n"}})},
      {"ListWithFileOption",
       {"--list", "-f", "y", "lord"},
       "",
       game,
       1,
       "",
       std::string("heroform: option --file: not with --list; only with mode R or mode W\n") +
           kHelpPointer,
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
  // The first and the last account that can be named, the one just past it, and the last in the
  // file. The other records are all zero bytes.
  for (const auto& [account, name] : {std::pair{0, "First"}, std::pair{32767, "Last"},
                                      std::pair{32768, "Beyond"}, std::pair{39999, "End"}}) {
    // The level is the account number modulo 100, which sets the ends apart: 0, 67, 68 and 99. A
    // list that ran on past 32767 would show Beyond with 68.
    forty_thousand.replace(static_cast<std::size_t>(account) * kRecordSize, kRecordSize,
                           record_bytes(named(1, name, static_cast<std::uint8_t>(std::strlen(name)),
                                              static_cast<std::int16_t>(account % 100))));
  }
  std::string accounts_up_to_32767 = "0\tFirst\t0\n";
  // A zero record has an empty name and level 0, so its line is the number, two tabs and 0. Both
  // ends are left out of the loop because they have names.
  for (int account = 1; account < 32767; ++account) {
    accounts_up_to_32767 += std::to_string(account) + "\t\t0\n";
  }
  // 32767 modulo 100 is 67.
  accounts_up_to_32767 += "32767\tLast\t67\n";
  // The file is 9440000 bytes long, and the list expected of it has 32768 lines, one for each
  // account from 0 to 32767.
  Case beyond = {"ListShowsTheAccountsUpTo32767Only",
                 {"--list", "lord"},
                 "",
                 {{"lord/", ""}, {"lord/player.dat", forty_thousand}},
                 0,
                 accounts_up_to_32767,
                 "",
                 {{"lord/", ""}, {"lord/player.dat", forty_thousand}}};
  // Set by name after the braces, which fill only the members up to the tree afterwards.
  beyond.max_seconds = 10;
  cases.push_back(beyond);

  // --strict refuses each kind of line that would not be applied as
  // written; the line before it is fine, and nothing is changed.
  const struct {
    // Goes behind "Strict" in the test's name, so it must be unique in this list and hold only
    // letters and digits.
    const char* name;
    std::string line;
    // What follows the "heroform.1:2: " of the message. It can hold a second whole message with a
    // prefix of its own, as the last row does: of its 95 characters the first 80 are "Name " and
    // 75 of the value, and both faults are reported.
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
  // The values in the messages are what the field would keep: 300 in one signed byte is 300 - 256
  // = 44, and 99999999999 modulo 2^32 is 1215752191.
  for (const auto& r : refused) {
    const std::string text = "Gems 5\r\n" + r.line + "\r\n";
    // The same text file stands in both trees: a refused import leaves its input alone too.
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

// One instantiation for the whole vector, so the table's own names, the Strict ones and the two
// long lists must all differ from one another.
INSTANTIATE_TEST_SUITE_P(Options, EndToEnd, testing::ValuesIn(option_cases()), case_name);

// `record` with the numeric field `key` holding `value`.
PlayerRecord with(PlayerRecord record, std::string_view key, std::int64_t value) {
  // The key is looked up for its position and width, so callers need no byte offsets. The value is
  // not checked against the field's range.
  const Field& f = field_named(key);
  // Only the low bytes that the field is wide are kept. A negative value goes in as two's
  // complement, so -50 in a two-byte field is 0xFFCE.
  store_le(&record.bytes[f.pos], f.width(), static_cast<std::uint32_t>(value));
  return record;
}

// Options after the arguments, --get, --set and the account choices: the
// player file before and after, byte for byte.
std::vector<Case> field_cases() {
  // Two player files serve this table: game, the three patterned records, where whole records
  // matter, and guild, four players with known names and levels, where the choice of accounts
  // matters. Nearly every row that refuses expects the same tree before and after, so a job that
  // wrote some accounts before it found the fault would be caught.
  const std::string players = player_file_bytes(3);
  const Tree game = {{"lord/", ""}, {"lord/player.dat", players}};
  const PlayerRecord one = patterned_record(1);
  // Used to show that --set gems=5 leaves the very bytes that importing the line Gems 5 leaves.
  const std::string gems5 = players_changed([](PlayerRecord& r) { store_le(&r.bytes[156], 2, 5); });
  // Taken from the record and not written out, since the numbers come from the pattern.
  const std::string gold_now = export_value(field_named("GoldInBank"), one);
  const std::string gems_now = export_value(field_named("Gems"), one);

  // Four players: two whose names differ only in the case of CP437
  // letters (0x84 and 0x8E are a-umlaut and A-umlaut), one of a CP437
  // letter (0x94, o-umlaut) alone.
  const std::string party =
      record_bytes(named(0, "Bob", 3, 5)) + record_bytes(named(1, "\x84rger", 5, 7)) +
      record_bytes(named(2, "\x8eRGER", 5, 9)) + record_bytes(named(3, "\x94l", 2, 0));
  // Accounts 1 and 2 share a name once case is folded. A choice by that name is refused by --get
  // and --set, with both accounts named, while --list shows both.
  const Tree guild = {{"lord/", ""}, {"lord/player.dat", party}};
  const Tree empty = {{"lord/", ""}, {"lord/player.dat", ""}};
  // The guild with one field of one account changed. It holds party by reference and is used only
  // inside this function.
  const auto party_with = [&party](std::size_t account, std::string_view key, std::int64_t value) {
    std::string bytes = party;
    // Starts from the record in party, so calls do not build on each other: each tree differs from
    // guild in one field at most.
    const PlayerRecord r = with(record_at(party, account), key, value);
    bytes.replace(account * kRecordSize, kRecordSize, record_bytes(r));
    return Tree{{"lord/", ""}, {"lord/player.dat", bytes}};
  };
  // The shared start of the exit 3 messages; each row adds the account and the count of records.
  // For the range 2-32767 the account named is its end, not 4, the first one missing.
  const std::string beyond = "heroform: lord%/player.dat: no record for account ";

  // Account choices are a set: 3, 0-0, 2-3 and @BOB give accounts 0, 2 and 3, each once and
  // ascending. Edits apply in turn to the running value, so Level+=1 twice adds 2, and key case
  // does not matter. The dry run lists Name before GoldInBank although the edits came the other
  // way round. An import is refused when its file starts with another account's line, even with
  // the right one further down; --to-account lets it through.
  std::vector<Case> cases = {
      // Options after the arguments count as before them; "--" ends them.
      {"DryRunAfterTheArguments",
       {"W", "1", "1", "lord", "--dry-run"},
       "",
       plus(game, {{"heroform.1", "Gems 5\r\n"}}),
       0,
       "Gems " + gems_now + " -> 5\nTotals: 1 account, 1 field would change\n",
       "",
       plus(game, {{"heroform.1", "Gems 5\r\n"}})},
      {"FileOptionAsTwoWords",
       {"R", "1", "2", "lord", "--file", "out.txt"},
       "",
       game,
       0,
       "",
       "",
       plus(game, {{"out.txt", format_text_form(2, patterned_record(2))}})},
      {"NegativeNodeAfterTheEndOfOptions",
       {"--", "R", "-5", "0", "lord"},
       "",
       game,
       0,
       "",
       "",
       plus(game, {{"heroform.-5", format_text_form(0, patterned_record(0))}})},
      {"UnknownOptionAfterTheArguments",
       {"W", "1", "1", "lord", "--bogus"},
       "",
       plus(game, {{"heroform.1", "Gems 5\r\n"}}),
       1,
       "",
       "heroform: unknown option '--bogus'\nheroform: try 'heroform --help' for the options\n",
       plus(game, {{"heroform.1", "Gems 5\r\n"}})},

      // A text file that is another account's export.
      {"ImportOfAnotherAccountsExport",
       {"W", "0", "2", "lord"},
       "",
       plus(game, {{"heroform.0", "account 16\r\nGems 5\r\nAccount 2\r\n"}}),
       2,
       "",
       "heroform: heroform.0: is the export of account 16, not of account 2; nothing changed "
       "(--to-account applies it)\n",
       plus(game, {{"heroform.0", "account 16\r\nGems 5\r\nAccount 2\r\n"}})},
      {"ImportOfAnotherAccountsExportToThisAccount",
       {"W", "0", "2", "lord", "--to-account"},
       "",
       plus(game, {{"heroform.0", "account 16\r\nGems 5\r\nAccount 2\r\n"}}),
       0,
       "",
       "",
       {{"lord/", ""},
        {"lord/player.dat",
         player_file_bytes(2) + record_bytes(with(patterned_record(2), "Gems", 5))},
        {"heroform.0", "account 16\r\nGems 5\r\nAccount 2\r\n"}}},
      {"StrictImportOfAnotherAccountsExport",
       {"W", "0", "2", "lord", "--strict"},
       "",
       plus(game, {{"heroform.0", "Account 16\r\nGems 5\r\n"}}),
       2,
       "",
       "heroform: heroform.0: is the export of account 16, not of account 2; nothing changed "
       "(--to-account applies it)\n",
       plus(game, {{"heroform.0", "Account 16\r\nGems 5\r\n"}})},
      {"ImportOfItsOwnExport",
       {"--strict", "-f", "-", "W", "0", "2", "lord"},
       "Account 2\r\nGems 5\r\n",
       game,
       0,
       "",
       "",
       {{"lord/", ""},
        {"lord/player.dat",
         player_file_bytes(2) + record_bytes(with(patterned_record(2), "Gems", 5))}}},

      // --get: values tab-separated, a line for each account, ascending.
      {"GetNamesAndLevelsOfAll",
       {"--get", "Name,level", "lord", "all"},
       "",
       guild,
       0,
       "Bob\t5\n\x84rger\t7\n\x8eRGER\t9\n\x94l\t0\n",
       "",
       guild},
      {"GetByNameInEitherCaseOfCP437Letters",
       {"--get", "Level", "lord", "@\x8eRgEr"},
       "",
       guild,
       2,
       "",
       "heroform: lord%/player.dat: 2 players named \x8eRgEr: accounts 1, 2; nothing changed\n",
       guild},
      {"ListByNameInEitherCaseOfCP437Letters",
       {"--list", "lord", "@\x8eRgEr"},
       "",
       guild,
       0,
       "1\t\x84rger\t7\n2\t\x8eRGER\t9\n",
       "",
       guild},
      {"GetRangesAtTheEndsOfTheFileEachAccountOnce",
       {"--get", "Level", "lord", "3", "0-0", "2-3", "@BOB"},
       "",
       guild,
       0,
       "5\n9\n0\n",
       "",
       guild},
      {"GetAccountBeyondTheFile",
       {"--get", "Level", "lord", "0", "4"},
       "",
       guild,
       3,
       "",
       beyond + "4: the file holds 4 records\n",
       guild},
      {"GetRangeToTheLastAccount",
       {"--get", "Level", "lord", "2-32767"},
       "",
       guild,
       3,
       "",
       beyond + "32767: the file holds 4 records\n",
       guild},
      {"GetNoPlayerOfTheName",
       {"--get", "Level", "lord", "@Zed"},
       "",
       guild,
       3,
       "",
       "heroform: lord%/player.dat: no player named Zed\n",
       guild},
      {"GetAllOfAnEmptyFile", {"--get", "Name", "lord", "all"}, "", empty, 0, "", "", empty},
      {"GetMissingFile",
       {"--get", "Name", "nowhere", "0"},
       "",
       {},
       2,
       "",
       "heroform: nowhere%/player.dat: No such file or directory\n",
       {}},

      // --set: Key=value as the import stores "Key value".
      {"SetAsTheImportSetsIt",
       {"--set", "gems=5", "lord", "1"},
       "",
       game,
       0,
       "",
       "",
       {{"lord/", ""}, {"lord/player.dat", gems5}}},
      {"SetByNameOfACP437Letter",
       {"--set", "Level+=3", "lord", "@\x99L"},
       "",
       guild,
       0,
       "",
       "",
       party_with(3, "Level", 3)},
      {"SetByNameOfTwoPlayers",
       {"--set", "Level=1", "lord", "@\x84RGER"},
       "",
       guild,
       2,
       "",
       "heroform: lord%/player.dat: 2 players named \x84RGER: accounts 1, 2; nothing changed\n",
       guild},
      {"SetAccountBeyondTheFile",
       {"--set", "Level=1", "lord", "1", "4"},
       "",
       guild,
       3,
       "",
       beyond + "4: the file holds 4 records\n",
       guild},
      {"SetAllOfAnEmptyFile", {"--set", "Kids+=1", "lord", "all"}, "", empty, 0, "", "", empty},
      {"SetNoPlayerOfTheName",
       {"--set", "Kids+=1", "lord", "0", "@Zed"},
       "",
       guild,
       3,
       "",
       "heroform: lord%/player.dat: no player named Zed\n",
       guild},
      {"SetDryRun",
       {"--set", "GoldInBank+=1000", "-n", "--set", "Name=Zed", "lord", "1"},
       "",
       game,
       0,
       "Account 1: Name " + shown_value(field_named("Name"), one, false) +
           " -> Zed\nAccount 1: GoldInBank " + gold_now + " -> " +
           std::to_string(std::stoll(gold_now) + 1000) +
           "\nTotals: 1 account, 2 fields would change\n",
       "",
       game},
      {"SetUnknownKeyRefused",
       {"--set", "Gold=5", "lord", "1"},
       "",
       game,
       2,
       "",
       "heroform: Gold=5: unknown key; did you mean GoldInHand or GoldInBank?\n",
       game},
      {"SetEveryEditOnEveryAccount",
       {"--set", "Level+=1", "--set", "LEVEL+=1", "lord", "0-1", "3"},
       "",
       guild,
       0,
       "",
       "",
       {{"lord/", ""},
        {"lord/player.dat",
         record_bytes(named(0, "Bob", 3, 7)) + record_bytes(named(1, "\x84rger", 5, 9)) +
             record_bytes(named(2, "\x8eRGER", 5, 9)) + record_bytes(named(3, "\x94l", 2, 2))}}},
  };

  // What would not be stored as written is refused before anything is
  // written, with --strict or without.
  const struct {
    // The end of the test's name, behind SetStrict or SetRefused.
    const char* name;
    // The edit as typed; the message repeats it in front of the fault.
    std::string edit;
    std::string fault;
  } refused[] = {
      {"UnknownKey", "Gold=5", "unknown key; did you mean GoldInHand or GoldInBank?"},
      {"TextTooLong", "Name=Twenty-one characters", "21 characters, but the field holds 20"},
      {"AddToAText", "Name+=1", "a text; only = and := set it"},
      {"ValueClamped", "HitPoints=-51", "beyond the field's range, -50 to 32767"},
  };
  for (const auto& r : refused) {
    // --strict must make no difference for these faults: both runs expect exit 2 and the same
    // words.
    for (const bool strict : {true, false}) {
      // Kids+=1 is sound and stands first, so the unchanged tree shows that the edits are checked
      // together before any of them is stored.
      std::vector<std::string> args = {"--set", "Kids+=1", "--set", r.edit, "lord", "1"};
      // --strict goes in front; the edits and the account keep their order.
      if (strict) args.insert(args.begin(), "--strict");
      cases.push_back({std::string(strict ? "SetStrict" : "SetRefused") + r.name, args, "", game, 2,
                       "", "heroform: " + r.edit + ": " + r.fault + "\n", game});
    }
  }

  // += and -= saturate at both ends of each numeric type's range (or of
  // the values the import's clamp leaves alone); --strict refuses them.
  const struct {
    // Between them the rows cover fields of one, two and four bytes, signed and unsigned, and
    // those whose lower end is -50 or 0 instead of what their bytes could hold.
    const char* key;
    // What account 2 holds before the edit, chosen close enough to an end of the range that the
    // edit passes it.
    std::int64_t old_value;
    // Operator and operand without the key. The code below reads it by position: the sign is at 0,
    // = at 1, and the operand starts at 2.
    std::string edit;
    // kept is what --clamp stores and exact the true result: 120 + 10 is 130, kept as 127. exact
    // appears only in the message of --strict.
    std::int64_t kept, exact, low, high;
  } saturated[] = {
      {"Class", 120, "+=10", 127, 130, -128, 127},
      {"Class", -120, "-=10", -128, -130, -128, 127},
      {"OnNow", 250, "+=10", 255, 260, 0, 255},
      {"OnNow", 5, "-=10", 0, -5, 0, 255},
      {"WeaponNum", 32760, "+=10", 32767, 32770, -32768, 32767},
      {"WeaponNum", -32760, "-=10", -32768, -32770, -32768, 32767},
      {"LastDay", 65530, "+=10", 65535, 65540, 0, 65535},
      {"LastDay", 5, "-=10", 0, -5, 0, 65535},
      {"Kids", 32760, "+=10", 32767, 32770, -50, 32767},
      {"Kids", -45, "-=10", -50, -55, -50, 32767},
      {"GoldInBank", 1000, "-=5000", 0, -4000, 0, 2147483647},
      {"GoldInBank", 2147483000, "+=1000", 2147483647, 2147484000, 0, 2147483647},
      {"Experience", 5, "+=-10", 0, -5, 0, 2147483647},
  };
  // Three cases for each row: with --clamp, without it, and with --strict.
  for (const auto& r : saturated) {
    // Key and edit joined, such as Class+=10.
    const std::string edit = std::string(r.key) + r.edit;
    // Expected unchanged by the two refusals, and the starting point of the clamped run.
    const Tree before = party_with(2, r.key, r.old_value);
    // The edit's signs cannot stand in a gtest name, so they become words. Experience+=-10 gives
    // ExperienceUpByANegative: an addition that reaches the lower end.
    const std::string label = std::string(r.key) + (r.edit[0] == '+' ? "Up" : "Down") +
                              (r.edit[2] == '-' ? "ByANegative" : "");
    // Going past the range is a warning here and the exit code is 0: the job is done, with the
    // value held at the end it ran into.
    cases.push_back({"Saturate" + label,
                     {"--set", edit, "--clamp", "lord", "2"},
                     "",
                     before,
                     0,
                     "",
                     "heroform: warning: " + edit + ": held at the field's range, " +
                         std::to_string(r.low) + " to " + std::to_string(r.high) +
                         ", for 1 account: 2\n",
                     party_with(2, r.key, r.kept)});
    // Without --clamp the change is refused, and nothing is written.
    cases.push_back({"BeyondTheRange" + label,
                     {"--set", edit, "lord", "2"},
                     "",
                     before,
                     2,
                     "",
                     "heroform: " + edit + ": the result is beyond the field's range, " +
                         std::to_string(r.low) + " to " + std::to_string(r.high) +
                         ", for 1 account: 2; nothing changed (--clamp holds it at the range)\n",
                     before});
    // --strict wins over --clamp when both are given. The message spells out the sum, for example
    // "Class 120 + 10 is 130", and names the value that would have been kept.
    cases.push_back(
        {"SaturateStrict" + label,
         {"--set", edit, "lord", "--strict", "--clamp", "2"},
         "",
         before,
         2,
         "",
         "heroform: " + edit + ": account 2: " + r.key + " " + std::to_string(r.old_value) +
             (r.edit[0] == '+' ? " + " : " - ") + r.edit.substr(2) + " is " +
             std::to_string(r.exact) + ", beyond the field's " + std::to_string(r.low) + " to " +
             std::to_string(r.high) + "; it would be stored as " + std::to_string(r.kept) + "\n",
         before});
  }

  // --utf8: the text form is UTF-8, the record's CP437; every CP437 byte
  // from 0x80 to 0xFF goes into a Name and comes back.
  for (int from = 0x80; from <= 0xFF; from += 20) {
    // Each round takes up to 20 bytes, as many as a Name holds, so seven rounds cover the 128
    // values.
    std::string name;
    // The bound stops the last round at 0xFF: it starts at 248 and has 8 bytes.
    for (int c = from; c < std::min(from + 20, 0x100); ++c) name += static_cast<char>(c);
    // The name length varies between rounds, so the length byte is taken from the name itself.
    // Level 3 is what the --get case prints.
    const PlayerRecord r = named(1, name, static_cast<std::uint8_t>(name.size()), 3);
    // The name is in account 1, behind a patterned record, so that the right record has to be
    // found first.
    const Tree holding = {{"lord/", ""},
                          {"lord/player.dat", record_bytes(patterned_record(0)) + record_bytes(r)}};
    // The first byte's number in decimal digits, 128 to 248, which keeps the names of the rounds
    // apart.
    const std::string hex = std::to_string(from);
    // The expected output is the CP437 text form converted as a whole, so keys and numbers, being
    // ASCII, come out as they went in.
    cases.push_back({.name = "Utf8Export" + hex,
                     .args = {"--utf8", "-f", "-", "R", "1", "1", "lord"},
                     .input = "",
                     .before = holding,
                     .exit_code = 0,
                     .out = cp437_to_utf8(format_text_form(1, r)),
                     .err = "",
                     .after = holding});
    // The way back: the name goes in as UTF-8 and must be stored as the CP437 bytes it came from.
    // The import holds a Name line alone, so the level has to stay that of patterned record 1; it
    // is read from there because named() would otherwise replace it.
    cases.push_back({"Utf8Import" + hex,
                     {"-f", "-", "W", "1", "1", "lord", "--utf8"},
                     "Name " + cp437_to_utf8(name) + "\r\n",
                     {{"lord/", ""}, {"lord/player.dat", player_file_bytes(2)}},
                     0,
                     "",
                     "",
                     {{"lord/", ""},
                      {"lord/player.dat",
                       record_bytes(patterned_record(0)) +
                           record_bytes(named(1, name, static_cast<std::uint8_t>(name.size()),
                                              static_cast<std::int16_t>(load_le(
                                                  &patterned_record(1).bytes[127], 2))))}}});
    // --get prints the same text without the text form around it, so the conversion is checked on
    // this path as well.
    cases.push_back({"Utf8Get" + hex,
                     {"--utf8", "--get", "Name,Level", "lord", "1"},
                     "",
                     holding,
                     0,
                     cp437_to_utf8(name) + "\t3\n",
                     "",
                     holding});
  }
  // Both the new name and the name searched for are converted. The search also folds case: the
  // capital-L spelling in UTF-8 finds account 3, stored as 0x94 and a small l. The new name is 8
  // CP437 bytes long, though its UTF-8 is 10, and the length byte must say 8.
  cases.push_back({"Utf8SetByName",
                   {"--utf8", "--set", "Name=\xc3\x84rger \xc3\x96l", "lord", "@\xc3\xb6L"},
                   "",
                   guild,
                   0,
                   "",
                   "",
                   {{"lord/", ""},
                    {"lord/player.dat", party.substr(0, 3 * kRecordSize) +
                                            record_bytes(named(3, "\x8erger \x99l", 8, 0))}}});
  // This e with two dots has a CP437 byte, so the name can be searched for; that nobody has it is
  // exit 3. The message gives it back in UTF-8, as it was typed.
  cases.push_back({"Utf8NoPlayerOfTheName",
                   {"--utf8", "--get", "Level", "lord", "@Zo\xc3\xab"},
                   "",
                   guild,
                   3,
                   "",
                   "heroform: lord%/player.dat: no player named Zo\xc3\xab\n",
                   guild});
  // An import without --strict goes on: the euro sign becomes '?', with a warning, and the name is
  // A? with length 2. Account 1 keeps its level of 7 and its other bytes.
  cases.push_back(
      {"Utf8ImportOfACharacterWithoutACP437Byte",
       {"--utf8", "-f", "-", "W", "1", "1", "lord"},
       "Name A\xe2\x82\xac\r\n",
       {{"lord/", ""}, {"lord/player.dat", party}},
       0,
       "",
       "heroform: warning: standard input: 1 character has no CP437 byte; read as '?'\n",
       {{"lord/", ""},
        {"lord/player.dat", party.substr(0, kRecordSize) + record_bytes(named(1, "A?", 2, 7)) +
                                party.substr(2 * kRecordSize)}}});
  // The same input under --strict is an error, and nothing is stored.
  cases.push_back({"Utf8StrictImportOfACharacterWithoutACP437Byte",
                   {"--strict", "--utf8", "-f", "-", "W", "1", "1", "lord"},
                   "Name A\xe2\x82\xac\r\n",
                   guild,
                   2,
                   "",
                   "heroform: standard input: 1 character has no CP437 byte; nothing changed\n",
                   guild});
  cases.push_back(
      // A character without a CP437 byte is refused, never read as '?'.
      {"Utf8SetOfCharactersWithoutACP437Byte",
       {"--utf8", "--set", "Name=\xe2\x82\xac\xe2\x82\xac", "lord", "1"},
       "",
       guild,
       2,
       "",
       "heroform: option --set 'Name=\xe2\x82\xac\xe2\x82\xac': holds a character that has no "
       "CP437 byte; nothing changed\n",
       guild});
  // --strict adds nothing for --set: exit code and wording are those of the case before it.
  cases.push_back({"Utf8StrictSetOfACharacterWithoutACP437Byte",
                   {"--strict", "--utf8", "--set", "Name=\xe2\x82\xac", "lord", "1"},
                   "",
                   guild,
                   2,
                   "",
                   "heroform: option --set 'Name=\xe2\x82\xac': holds a character that has no "
                   "CP437 byte; nothing changed\n",
                   guild});
  // The capital E with two dots has no CP437 byte, so no stored name could match it. It is refused
  // with exit 2 before any search, unlike the small letter in Utf8NoPlayerOfTheName. Reading it as
  // '?' instead could pick a player whose name has a question mark there.
  cases.push_back({"Utf8NameWithoutACP437ByteChoosesNobody",
                   {"--utf8", "--set", "Kids=1", "lord",
                    "@\xc3\x8b"
                    "lf"},
                   "",
                   guild,
                   2,
                   "",
                   "heroform: account '@\xc3\x8b"
                   "lf': holds a character that has no CP437 byte; "
                   "nothing changed\n",
                   guild});

  // Accounts chosen across the blocks that a --set writes: every chosen
  // record changed, every other byte as it was.
  {
    // Long enough, at 2600 records and 613600 bytes, for the chosen accounts to lie far apart.
    const std::string before = player_file_bytes(2600);
    // The expected file is worked out here record by record, with the same clamp that --clamp
    // promises.
    std::string after = before;
    std::vector<std::size_t> held;  // the accounts whose Kids are below -50 or at 32767
    for (std::size_t a = 0; a < 2600; ++a) {
      // The same accounts as the arguments of the case name: 1103 of them. 1500-1600 lies inside
      // 1000-2100, and adding 1 twice there would show in the bytes.
      const bool chosen = a == 5 || (a >= 1000 && a <= 2100) || a == 2599;
      if (!chosen) continue;
      const PlayerRecord r = record_at(before, a);
      // Kids is two bytes at 210. The cast to a signed type matters: without it 0xFFFF would be
      // 65535 instead of -1.
      const auto kids = static_cast<std::int16_t>(load_le(&r.bytes[210], 2));
      // The sum is computed as int, so 32767 + 1 is 32768 and not an overflow, and the clamp
      // brings it back to 32767.
      const std::int64_t more = std::clamp<std::int64_t>(kids + 1, -50, 32767);
      // An account counts as held when the clamp altered the sum. The accounts are collected
      // ascending, which is the order the warning names them in.
      if (more != kids + 1) held.push_back(a);
      // The record keeps its length, so the offsets of the later ones still hold.
      after.replace(a * kRecordSize, kRecordSize, record_bytes(with(r, "Kids", more)));
    }
    std::string named;
    // The warning names five accounts at most, so the expected list stops there too.
    for (std::size_t i = 0; i < std::min<std::size_t>(held.size(), 5); ++i) {
      named += (i == 0 ? "" : ", ") + std::to_string(held[i]);
    }
    // Exactly five are named in full; only a sixth brings the dots.
    if (held.size() > 5) named += ", ...";
    // The plural "accounts" is fixed in the expected text, so the pattern has to give at least two
    // held accounts. The four bytes after the last record must come through the write unchanged.
    cases.push_back({"SetAcrossBlocks",
                     {"--set", "Kids+=1", "--clamp", "lord", "2599", "1000-2100", "5", "1500-1600"},
                     "",
                     {{"lord/", ""}, {"lord/player.dat", before + "tail"}},
                     0,
                     "",
                     "heroform: warning: Kids+=1: held at the field's range, -50 to 32767, for " +
                         std::to_string(held.size()) + " accounts: " + named + "\n",
                     {{"lord/", ""}, {"lord/player.dat", after + "tail"}}});
  }

  // --list takes the same choices, and its other forms.
  cases.push_back({"ListChosenAccounts",
                   {"--list", "lord", "3", "@bob"},
                   "",
                   guild,
                   0,
                   "0\tBob\t5\n3\t\x94l\t0\n",
                   "",
                   guild});
  // JSON comes out in UTF-8 without --utf8. The keys follow the order asked for and take the
  // field's own spelling, so level becomes Level.
  cases.push_back({"ListFieldsAsJson",
                   {"--list", "--json", "--fields", "level,Name", "lord", "1-2"},
                   "",
                   guild,
                   0,
                   "{\"account\":1,\"Level\":7,\"Name\":\"\xc3\xa4rger\"}\n"
                   "{\"account\":2,\"Level\":9,\"Name\":\"\xc3\x84RGER\"}\n",
                   "",
                   guild});
  // --fields replaces the list's usual columns, and only the account number stays in front. The
  // one name given matches accounts 1 and 2.
  cases.push_back({"ListFieldsInUtf8",
                   {"--list", "--utf8", "--fields", "Name", "lord", "@\xc3\xa4rGER"},
                   "",
                   guild,
                   0,
                   "1\t\xc3\xa4rger\n2\t\xc3\x84RGER\n",
                   "",
                   guild});

  // The last account there can be, in a file of 32768 records.
  const std::string many(32768 * kRecordSize, '\0');
  // Starts as a copy of the zero file, so the byte set below is the only difference.
  std::string many_after = many;
  // Kids goes from 0 to 1, and with the low byte first that is a single byte, inside the record
  // that starts at 32767 * 236 = 7733012.
  many_after[32767 * kRecordSize + field_named("Kids").pos] = 1;
  cases.push_back({"SetTheLastAccount",
                   {"--set", "Kids+=1", "lord", "32767"},
                   "",
                   {{"lord/", ""}, {"lord/player.dat", many}},
                   0,
                   "",
                   "",
                   {{"lord/", ""}, {"lord/player.dat", many_after}}});
  // Has to come after the last push_back, since a case added later would miss the setting.
  for (Case& c : cases) {
    // Without --utf8, a text's bytes are CP437.
    c.cp437_arguments = std::none_of(c.args.begin(), c.args.end(),
                                     [](const std::string& a) { return a == "--utf8"; });
  }
  return cases;
}

// The generated names, such as Utf8Export128 or SaturateStrictKidsUp, share this one prefix with
// the table's own, so a new case must avoid them all.
INSTANTIATE_TEST_SUITE_P(Fields, EndToEnd, testing::ValuesIn(field_cases()), case_name);

}  // namespace
