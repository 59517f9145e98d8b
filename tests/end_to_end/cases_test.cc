// The end-to-end table for every build of the program: each case lays out
// a fresh directory, runs the binary in it, and checks the exit code,
// standard output, standard error and every entry and byte in the
// directory afterwards (see support/end_to_end.h for the Windows build).
// What only a POSIX system can set up (a FIFO, signals, /dev/full, peers
// timed against each other, strace) is in e2e_test.cc.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "record/player_record.h"
#include "support/end_to_end.h"
#include "text/text_form.h"

namespace {

using namespace testing_support;

// The player file of three patterned records, with record `n` replaced.
std::string players_with(std::size_t n, const PlayerRecord& record) {
  std::string bytes = player_file_bytes(3);
  bytes.replace(n * kRecordSize, kRecordSize, record_bytes(record));
  return bytes;
}

std::string usage() { return kUsageText; }

std::vector<Case> cases() {
  const std::string players = player_file_bytes(3);
  const Tree game = {{"lord/", ""}, {"lord/player.dat", players}};
  // A refused command line touches neither the player file nor a text file.
  const Tree untouched = plus(game, {{"heroform.1", "Gems 5\r\n"}});
  const std::string export0 = format_text_form(0, patterned_record(0));
  const std::string export2 = format_text_form(2, patterned_record(2));
  const std::string sound1 = sound_file(1), sound2 = sound_file(2), sound3 = sound_file(3);
  // Gems (two bytes) of record 2 made 99, and of record 0 made 7.
  const std::size_t gems = field_named("Gems").pos;
  std::string gems_99 = sound3, gems_7 = sound2;
  gems_99.replace(2 * kRecordSize + gems, 2, "\x63\x00", 2);
  gems_7.replace(gems, 2, "\x07\x00", 2);

  // The import of two values into record 1: GoldInBank, and a name longer
  // than its field, cut to 20 characters.
  const std::string form =
      "Account 0\r\nGoldInBank 777\r\nName A name that is longer than twenty\r\nRealName x\r\n";
  PlayerRecord changed = patterned_record(1);
  const std::uint8_t gold[4] = {0x09, 0x03, 0x00, 0x00};
  std::copy(gold, gold + 4, changed.bytes.begin() + field_named("GoldInBank").pos);
  const std::string name = "A name that is longe";
  changed.bytes[0] = 20;
  std::copy(name.begin(), name.end(), changed.bytes.begin() + 1);

  std::vector<Case> rows = {
      {"NoArguments", {}, "", untouched, 1, usage(), "", untouched},
      {"ThreeArguments", {"R", "1", "0"}, "", untouched, 1, usage(), "", untouched},
      {"HelpShort", {"-h"}, "", untouched, 0, help_text(), "", untouched},
      {"Help", {"--help"}, "", untouched, 0, help_text(), "", untouched},
      {"Version",
       {"--version"},
       "",
       untouched,
       0,
       "heroform " HEROFORM_VERSION "\n",
       "",
       untouched},
      {"VersionInAnEmptyDirectory",
       {"--version"},
       "",
       {},
       0,
       "heroform " HEROFORM_VERSION "\n",
       "",
       {}},
      {"ModeNeitherRNorW",
       {"X", "1", "0", "lord"},
       "",
       untouched,
       1,
       usage(),
       "heroform: mode 'X': must be R or W\n",
       untouched},
      {"ModeOfTwoLetters",
       {"RW", "1", "0", "lord"},
       "",
       untouched,
       1,
       usage(),
       "heroform: mode 'RW': must be R or W\n",
       untouched},
      {"NodeNotANumber",
       {"R", "abc", "0", "lord"},
       "",
       untouched,
       1,
       usage(),
       "heroform: nodenum 'abc': must be a whole number from -32768 to 32767\n",
       untouched},
      {"AccountOutOfRange",
       {"R", "1", "40000", "lord"},
       "",
       untouched,
       1,
       usage(),
       "heroform: acctnum '40000': must be a whole number from 0 to 32767\n",
       untouched},
      {"AccountOutOfRangeImport",
       {"W", "1", "65537", "lord"},
       "",
       untouched,
       1,
       usage(),
       "heroform: acctnum '65537': must be a whole number from 0 to 32767\n",
       untouched},
      {"AccountNotANumberImport",
       {"W", "1", "abc", "lord"},
       "",
       untouched,
       1,
       usage(),
       "heroform: acctnum 'abc': must be a whole number from 0 to 32767\n",
       untouched},
      {"Export",
       {"R", "1", "0", "lord"},
       "",
       game,
       0,
       "",
       "",
       plus(game, {{"heroform.1", export0}})},
      {"ExportLowerCaseModeNegativeNodeExtraArgument",
       {"r", "-3", "2", "lord", "ignored"},
       "",
       game,
       0,
       "",
       "",
       plus(game, {{"heroform.-3", export2}})},
      {"ExportFromCurrentDirectoryUpperCaseName",
       {"R", "1", "0", ""},
       "",
       {{"PLAYER.DAT", players}},
       0,
       "",
       "",
       {{"PLAYER.DAT", players}, {"heroform.1", export0}}},
      {"ExportReplacesOldTextFile",
       {"R", "1", "0", "lord"},
       "",
       plus(game, {{"heroform.1", "old"}}),
       0,
       "",
       "",
       plus(game, {{"heroform.1", export0}})},
      {"Import",
       {"--to-account", "W", "1", "1", "lord"},
       "",
       plus(game, {{"heroform.1", form}}),
       0,
       "",
       "",
       {{"lord/", ""}, {"lord/player.dat", players_with(1, changed)}, {"heroform.1", form}}},
      {"ImportUsesTheCommandLinesAccountAndFindsNamesInAnyCase",
       {"w", "12", "2", "", "--to-account"},
       "",
       {{"PLAYER.DAT", sound3}, {"HEROFORM.12", "Account 0\r\nGems 99\r\nRealName Ignored\r\n"}},
       0,
       "",
       "",
       {{"PLAYER.DAT", gems_99}, {"HEROFORM.12", "Account 0\r\nGems 99\r\nRealName Ignored\r\n"}}},
      {"AnEmptyTextFileWritesTheRecordBackUnchanged",
       {"W", "0", "1", "."},
       "",
       {{"player.dat", player_file_bytes(2)}, {"heroform.0", ""}},
       0,
       "",
       "",
       {{"player.dat", player_file_bytes(2)}, {"heroform.0", ""}}},
      {"MissingPlayerFile",
       {"R", "1", "0", "lord"},
       "",
       {{"lord/", ""}},
       2,
       "",
       "heroform: lord%/player.dat: No such file or directory\n",
       {{"lord/", ""}}},
      {"MissingGameDirectory",
       {"W", "1", "0", "nowhere"},
       "",
       plus(game, {{"heroform.1", form}}),
       2,
       "",
       "heroform: nowhere%/player.dat: No such file or directory\n",
       plus(game, {{"heroform.1", form}})},
      {.name = "GameDirectoryIsAFile",
       .args = {"R", "1", "0", "lord"},
       .input = "",
       .before = {{"lord", "not a directory"}},
       .exit_code = 2,
       .out = "",
       .err = "heroform: lord%/player.dat: Not a directory\n",
       .after = {{"lord", "not a directory"}},
       .system_words = true},
      {.name = "PlayerFileIsADirectory",
       .args = {"R", "1", "0", "lord"},
       .input = "",
       .before = {{"lord/", ""}, {"lord/PLAYER.DAT", sound3}, {"lord/player.dat/", ""}},
       .exit_code = 2,
       .out = "",
       .err = "heroform: lord/player.dat: Is a directory\n",
       .after = {{"lord/", ""}, {"lord/PLAYER.DAT", sound3}, {"lord/player.dat/", ""}},
       .case_sensitive_names = true},
      {"MissingTextFile",
       {"W", "1", "0", "lord"},
       "",
       game,
       2,
       "Shared open of heroform.1 failed!\nNotify the sysop!\n\n",
       "heroform: heroform.1: No such file or directory\n",
       game},
      {.name = "TextFileCannotBeReplaced",
       .args = {"R", "5", "0", "lord"},
       .input = "",
       .before = plus(game, {{"heroform.5/", ""}, {"heroform.5/keep", "x"}}),
       .exit_code = 2,
       .out = "",
       .err = "heroform: heroform.5: Is a directory\n",
       .after = plus(game, {{"heroform.5/", ""}, {"heroform.5/keep", "x"}}),
       .system_words = true},
      {"AccountBeyondTheFile",
       {"R", "1", "3", "lord"},
       "",
       game,
       3,
       "",
       "heroform: lord%/player.dat: no record for account 3: the file holds 3 records\n",
       game},
      {"AccountBeyondTheFileImport",
       {"W", "1", "3", "lord", "--to-account"},
       "",
       plus(game, {{"heroform.1", form}}),
       3,
       "",
       "heroform: lord%/player.dat: no record for account 3: the file holds 3 records\n",
       plus(game, {{"heroform.1", form}})},
      // The message names the player file as the directory spells it.
      {.name = "AccountBeyondTheFileNamedAsFound",
       .args = {"W", "1", "3", "lord"},
       .input = "",
       .before = {{"lord/", ""}, {"lord/PLAYER.DAT", sound3}, {"heroform.1", "Gems 1\n"}},
       .exit_code = 3,
       .out = "",
       .err = "heroform: lord%/PLAYER.DAT: no record for account 3: the file holds 3 records\n",
       .after = {{"lord/", ""}, {"lord/PLAYER.DAT", sound3}, {"heroform.1", "Gems 1\n"}}},
      {"LockNameIsADirectory",
       {"R", "1", "0", "lord"},
       "",
       plus(game, {{"lord/player.daX/", ""}}),
       0,
       "",
       "heroform: warning: cannot create lock file lord%/player.daX: a directory or other "
       "non-file is in its place; going on without it\n",
       plus(game, {{"lord/player.daX/", ""}, {"heroform.1", export0}})},
      // No wait for a directory: it is no lock.
      {.name = "LockNameIsADirectoryGivenAnAbsolutePath",
       .args = {"R", "0", "0", "%D"},
       .input = "",
       .before = {{"PLAYER.DAT", sound1}, {"player.daX/", ""}},
       .exit_code = 0,
       .out = "",
       .err = "heroform: warning: cannot create lock file %D%/player.daX: a directory or other "
              "non-file is in its place; going on without it\n",
       .after = {{"PLAYER.DAT", sound1},
                 {"player.daX/", ""},
                 {"heroform.0", format_text_form(0, sound_record(0))}},
       .min_seconds = 0,
       // Well short of the three seconds a lock file left behind is waited.
       .max_seconds = 2.5},
      // The slow cases: the lock file waits out its three seconds.
      {.name = "LockLeftBehindIsTakenOver",
       .args = {"R", "1", "0", "lord"},
       .input = "",
       .before = plus(game, {{"lord/player.daX", "left behind"}}),
       .exit_code = 0,
       .out = "",
       .err = "heroform: warning: lock file lord%/player.daX was left behind by a run that is "
              "gone; taken over\n",
       .after = plus(game, {{"heroform.1", export0}}),
       .min_seconds = 3.0,
       .max_seconds = 6.0},
      {.name = "LockLeftBehindIsTakenOverImport",
       .args = {"W", "3", "0", ""},
       .input = "",
       .before = {{"PLAYER.DAT", sound2},
                  {"PLAYER.DAX", ""},  // an empty lock in another case: a DOS program's
                  {"heroform.3", "Gems 7\r\n"}},
       .exit_code = 0,
       .out = "",
       .err = "heroform: warning: lock file PLAYER.DAX was left behind by a run that is gone; "
              "taken over\n",
       .after = {{"PLAYER.DAT", gems_7}, {"heroform.3", "Gems 7\r\n"}},
       .min_seconds = 3.0,
       .max_seconds = 6.0},
  };

  // Accounts at the start, the middle and the end of a file of 301: an
  // export replaces a longer text file with exactly the account's lines; an
  // import of them unchanged puts back exactly what was there, and a
  // changed value lands in exactly its four bytes.
  const std::string patterned301 = player_file_bytes(301);
  const std::string sound301 = sound_file(301);
  for (const std::uint16_t account : {std::uint16_t{0}, std::uint16_t{139}, std::uint16_t{300}}) {
    const std::string n = std::to_string(account);
    const std::string exported =
        format_text_form(static_cast<std::int16_t>(account), record_at(patterned301, account));
    rows.push_back({"ExportAccount" + n + "Of301",
                    {"R", "-7", n, "lord"},
                    "",
                    {{"lord/", ""},
                     {"lord/PLAYER.DAT", patterned301},
                     {"heroform.-7", std::string(5000, 'o')}},
                    0,
                    "",
                    "",
                    {{"lord/", ""}, {"lord/PLAYER.DAT", patterned301}, {"heroform.-7", exported}}});
    const std::string text =
        format_text_form(static_cast<std::int16_t>(account), sound_record(account));
    const Tree sound_game = {{"lord/", ""}, {"lord/PLAYER.DAT", sound301}};
    rows.push_back({"ExportSoundAccount" + n + "Of301",
                    {"R", "5", n, "lord"},
                    "",
                    sound_game,
                    0,
                    "",
                    "",
                    plus(sound_game, {{"heroform.5", text}})});
    rows.push_back({"ImportUnchangedAccount" + n + "Of301",
                    {"W", "5", n, "lord/"},
                    "",
                    plus(sound_game, {{"heroform.5", text}}),
                    0,
                    "",
                    "",
                    plus(sound_game, {{"heroform.5", text}})});
    std::string edited = text;
    const std::size_t at = edited.find("GoldInBank ");
    edited.replace(at, edited.find('\r', at) - at, "GoldInBank 305419896");
    std::string with_gold = sound301;
    with_gold.replace(account * kRecordSize + field_named("GoldInBank").pos, 4, "\x78\x56\x34\x12");
    rows.push_back({"ImportChangedValueAccount" + n + "Of301",
                    {"W", "5", n, "lord"},
                    "",
                    plus(sound_game, {{"heroform.5", edited}}),
                    0,
                    "",
                    "",
                    {{"lord/", ""}, {"lord/PLAYER.DAT", with_gold}, {"heroform.5", edited}}});
  }
  return rows;
}

TEST_P(EndToEnd, ExitCodeOutputAndFiles) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(cases()), case_name);

}  // namespace
