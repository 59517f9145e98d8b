// One table of end-to-end cases for every build of the program: each case
// lays out a fresh directory, runs the binary in it, and checks the exit
// code, standard output, standard error and every entry and byte in the
// directory afterwards (see support/end_to_end.h for the Windows build).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "record/player_record.h"
#include "support/end_to_end.h"
#include "text/hero_form.h"

namespace {

using namespace testing_support;

// The player file of three patterned records, with record `n` replaced.
std::string players_with(std::size_t n, const player_record& record) {
  // The offset is n whole records, so n = 1 overwrites the second one. n must be 0 to 2: at 3 the
  // offset is the end of the string, and replace would append a record.
  std::string bytes = player_file_bytes(3);
  bytes.replace(n * kRecordSize, kRecordSize, record_bytes(record));
  return bytes;
}

std::string usage() { return kUsageText; }

// The rows fill these fields by position, so a new field belongs at the end with a default, as
// system_words has, or the values in the rows shift.
struct Case {
  const char* name;
  std::vector<std::string> args;
  // Paths relative to the case's directory, with their contents. A path ending in '/' is a
  // directory, and its contents are empty.
  Tree before;
  int exit_code;
  std::string out;
  std::string err;  // "%/" is the separator
  // The whole tree is compared, so a lock file or half-written text file left behind fails the
  // case.
  Tree after;
  bool system_words = false;  // the reason after "heroform: what: " is the system's
};

// GoogleTest calls this while it registers the suite, before a test body runs, so nothing here may
// depend on a running test.
std::vector<Case> cases() {
  const std::string players = player_file_bytes(3);
  const Tree game = {{"lord/", ""}, {"lord/player.dat", players}};
  // Takes the tree by value, so `game` stays as it was. It can add or replace an entry but not
  // remove one, which is why the case of the lock left behind builds its two trees from `game`
  // separately.
  auto plus = [](Tree tree, const Tree& more) {
    for (const auto& [k, v] : more) tree[k] = v;
    return tree;
  };
  // The expected text comes from the formatter called in this process, so the export cases check
  // which record reaches which file, not the layout of the lines.
  const std::string export0 = format_hero_form(0, patterned_record(0));
  const std::string export2 = format_hero_form(2, patterned_record(2));

  // The import of two values into record 1: GoldInBank, and a name longer
  // than its field, cut to 20 characters.
  const std::string form =
      "Account 0\r\nGoldInBank 777\r\nName A name that is longer than twenty\r\nRealName x\r\n";
  // Starts as the untouched record, so bytes not set below must survive the import. That covers
  // the form's other lines too: "Account 0" does not redirect the import from account 1, and
  // "RealName x" changes nothing.
  player_record changed = patterned_record(1);
  // 777 is 0x309, stored low byte first: 9 + 3 * 256.
  const std::uint8_t gold[4] = {0x09, 0x03, 0x00, 0x00};
  std::copy(gold, gold + 4, changed.bytes.begin() + field_named("GoldInBank").pos);
  const std::string name = "A name that is longe";
  // The name field starts with a count byte and its characters follow from byte 1, so 20
  // characters fill bytes 1 to 20.
  changed.bytes[0] = 20;
  std::copy(name.begin(), name.end(), changed.bytes.begin() + 1);

  // Where a job fails, the row expects the same tree before and after. A warning alone keeps exit
  // code 0, as with the lock name that is a directory. The lock's name is the file's name with its
  // last character made X: player.dat gives player.daX.
  return {
      {"NoArguments", {}, game, 1, usage(), "", game},
      {"ThreeArguments", {"R", "1", "0"}, game, 1, usage(), "", game},
      {"Help", {"--help"}, game, 0, kHelpText, "", game},
      {"Version", {"--version"}, {}, 0, "heroform " HEROFORM_VERSION "\n", "", {}},
      {"ModeNeitherRNorW",
       {"X", "1", "0", "lord"},
       game,
       1,
       usage(),
       "heroform: mode 'X': must be R or W\n",
       game},
      {"NodeNotANumber",
       {"R", "abc", "0", "lord"},
       game,
       1,
       usage(),
       "heroform: nodenum 'abc': must be a whole number from -32768 to 32767\n",
       game},
      {"AccountOutOfRange",
       {"R", "1", "40000", "lord"},
       game,
       1,
       usage(),
       "heroform: acctnum '40000': must be a whole number from 0 to 32767\n",
       game},
      {"Export", {"R", "1", "0", "lord"}, game, 0, "", "", plus(game, {{"heroform.1", export0}})},
      {"ExportLowerCaseModeNegativeNodeExtraArgument",
       {"r", "-3", "2", "lord", "ignored"},
       game,
       0,
       "",
       "",
       plus(game, {{"heroform.-3", export2}})},
      {"ExportFromCurrentDirectoryUpperCaseName",
       {"R", "1", "0", ""},
       {{"PLAYER.DAT", players}},
       0,
       "",
       "",
       {{"PLAYER.DAT", players}, {"heroform.1", export0}}},
      {"ExportReplacesOldTextFile",
       {"R", "1", "0", "lord"},
       plus(game, {{"heroform.1", "old"}}),
       0,
       "",
       "",
       plus(game, {{"heroform.1", export0}})},
      {"Import",
       {"W", "1", "1", "lord"},
       plus(game, {{"heroform.1", form}}),
       0,
       "",
       "",
       {{"lord/", ""}, {"lord/player.dat", players_with(1, changed)}, {"heroform.1", form}}},
      {"MissingPlayerFile",
       {"R", "1", "0", "lord"},
       {{"lord/", ""}},
       2,
       "",
       "heroform: lord%/player.dat: No such file or directory\n",
       {{"lord/", ""}}},
      {"MissingGameDirectory",
       {"W", "1", "0", "nowhere"},
       {{"heroform.1", form}},
       2,
       "",
       "heroform: nowhere%/player.dat: No such file or directory\n",
       {{"heroform.1", form}}},
      {"GameDirectoryIsAFile",
       {"R", "1", "0", "lord"},
       {{"lord", "not a directory"}},
       2,
       "",
       "heroform: lord%/player.dat: Not a directory\n",
       {{"lord", "not a directory"}},
       true},
      {"MissingTextFile",
       {"W", "1", "0", "lord"},
       game,
       2,
       "Shared open of heroform.1 failed!\nNotify the sysop!\n\n",
       "heroform: heroform.1: No such file or directory\n",
       game},
      {"AccountBeyondTheFile",
       {"R", "1", "3", "lord"},
       game,
       3,
       "",
       "heroform: lord%/player.dat: no record for account 3: the file holds 3 records\n",
       game},
      {"AccountBeyondTheFileImport",
       {"W", "1", "3", "lord"},
       plus(game, {{"heroform.1", form}}),
       3,
       "",
       "heroform: lord%/player.dat: no record for account 3: the file holds 3 records\n",
       plus(game, {{"heroform.1", form}})},
      {"LockNameIsADirectory",
       {"R", "1", "0", "lord"},
       plus(game, {{"lord/player.daX/", ""}}),
       0,
       "",
       "heroform: warning: cannot create lock file lord%/player.daX: a directory or other "
       "non-file is in its place; going on without it\n",
       plus(game, {{"lord/player.daX/", ""}, {"heroform.1", export0}})},
      // The one slow case: the lock file waits out its three seconds.
      {"LockLeftBehindIsTakenOver",
       {"R", "1", "0", "lord"},
       plus(game, {{"lord/player.daX", "left behind"}}),
       0,
       "",
       "",
       plus(game, {{"heroform.1", export0}})},
  };
}

// GoogleTest finds this by the type of its argument and prints the row's name in reports; without
// it, it would dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, ExitCodeOutputAndFiles) {
  const Case& c = GetParam();
  TempDir dir;
  lay_out(dir, c.before);
  // The text file is expected at the top of the tree although the arguments name only "lord", so
  // the program has to run with this directory as its current one.
  const RunResult result = run_target(c.args, dir.path());
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.out, c.out);
  // Not a plain comparison: the expected text holds "%/" for the separator, and under system_words
  // the reason is the system's own.
  expect_errors(result.err, c.err, c.system_words);
  EXPECT_EQ(read_tree(dir), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           // The row's name becomes the end of the test's name, so it must be
                           // unique in the table and made of letters, digits and underscores only.
                           return std::string(param.param.name);
                         });

}  // namespace
