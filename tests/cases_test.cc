// One table of end-to-end cases for every build of the program: each case
// lays out a fresh directory, runs the binary in it, and checks the exit
// code, standard output, standard error and every entry and byte in the
// directory afterwards.
//
// By default the cases run build/heroform. With HEROFORM_EXE set they run
// that program instead, through HEROFORM_RUNNER when it is set too: that is
// how tools/test-windows.sh runs heroform.exe under wine. Two things may
// differ there, and only they: the console's lines end in CR LF on Windows
// (compared as LF), and where a case marks the reason as the system's own
// words, only the "heroform: what:" part of the message is compared.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "record/player_record.h"
#include "support/fixtures.h"
#include "text/hero_form.h"

namespace {

using testing_support::patterned_record;
using testing_support::player_file_bytes;
using testing_support::record_bytes;
using testing_support::RunResult;
using testing_support::TempDir;

// A directory's content: relative path (with "/") to bytes; a path that
// ends in "/" is a directory.
using Tree = std::map<std::string, std::string>;

struct Target {
  std::string program;
  std::string runner;  // empty: run the program itself
  char separator = '/';
};

const Target& target() {
  static const Target t = [] {
    Target found{HEROFORM_BINARY, "", '/'};
    if (const char* exe = std::getenv("HEROFORM_EXE"); exe && *exe) {
      found.program = exe;
      found.separator = '\\';  // the only other build is the Windows one
      if (const char* runner = std::getenv("HEROFORM_RUNNER"); runner && *runner) {
        found.runner = runner;
      }
    }
    return found;
  }();
  return t;
}

// "%/" in an expected text stands for the directory separator that the
// program appends to the game directory.
std::string with_separator(std::string text) {
  for (std::size_t at = 0; (at = text.find("%/", at)) != std::string::npos;) {
    text.replace(at, 2, 1, target().separator);
  }
  return text;
}

std::string without_cr_lf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

RunResult run(const std::vector<std::string>& args, const std::string& cwd) {
  const Target& t = target();
  if (t.runner.empty()) return testing_support::run_program(t.program, args, cwd);
  std::vector<std::string> all{t.program};
  all.insert(all.end(), args.begin(), args.end());
  RunResult result = testing_support::run_program(t.runner, all, cwd);
  result.out = without_cr_lf(result.out);
  result.err = without_cr_lf(result.err);
  return result;
}

void lay_out(const TempDir& dir, const Tree& tree) {
  for (const auto& [path, bytes] : tree) {
    if (path.back() == '/') {
      std::filesystem::create_directories(dir / path);
    } else {
      std::filesystem::create_directories(std::filesystem::path(dir / path).parent_path());
      testing_support::write_file(dir / path, bytes);
    }
  }
}

Tree read_tree(const TempDir& dir) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = std::filesystem::relative(entry.path(), dir.path()).generic_string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = testing_support::read_file(entry.path().string());
    }
  }
  return tree;
}

// The player file of three patterned records, with record `n` replaced.
std::string players_with(std::size_t n, const player_record& record) {
  std::string bytes = player_file_bytes(3);
  bytes.replace(n * kRecordSize, kRecordSize, record_bytes(record));
  return bytes;
}

std::string usage() { return kUsageText; }

struct Case {
  const char* name;
  std::vector<std::string> args;
  Tree before;
  int exit_code;
  std::string out;
  std::string err;  // "%/" is the separator
  Tree after;
  bool system_words = false;  // the reason after "heroform: what: " is the system's
};

std::vector<Case> cases() {
  const std::string players = player_file_bytes(3);
  const Tree game = {{"lord/", ""}, {"lord/player.dat", players}};
  auto plus = [](Tree tree, const Tree& more) {
    for (const auto& [k, v] : more) tree[k] = v;
    return tree;
  };
  const std::string export0 = format_hero_form(0, patterned_record(0));
  const std::string export2 = format_hero_form(2, patterned_record(2));

  // The import of two values into record 1: GoldInBank, and a name longer
  // than its field, cut to 20 characters.
  const std::string form =
      "Account 0\r\nGoldInBank 777\r\nName A name that is longer than twenty\r\nRealName x\r\n";
  player_record changed = patterned_record(1);
  const std::uint8_t gold[4] = {0x09, 0x03, 0x00, 0x00};
  std::copy(gold, gold + 4, changed.bytes.begin() + field_named("GoldInBank").pos);
  const std::string name = "A name that is longe";
  changed.bytes[0] = 20;
  std::copy(name.begin(), name.end(), changed.bytes.begin() + 1);

  return {
      {"NoArguments", {}, game, 1, usage(), "", game},
      {"ThreeArguments", {"R", "1", "0"}, game, 1, usage(), "", game},
      {"Help", {"--help"}, game, 0, usage(), "", game},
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
       2,
       "",
       "heroform: lord%/player.dat: no record for account 3: the file holds 3 records\n",
       game},
      {"LockNameIsADirectory",
       {"R", "1", "0", "lord"},
       plus(game, {{"lord/player.daX/", ""}}),
       0,
       "",
       "heroform: cannot create lock file lord%/player.daX: a directory or other non-file is in "
       "its place; going on without it\n",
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

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, ExitCodeOutputAndFiles) {
  const Case& c = GetParam();
  TempDir dir;
  lay_out(dir, c.before);
  const RunResult result = run(c.args, dir.path());
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.out, c.out);
  const std::string err = with_separator(c.err);
  if (c.system_words && target().separator != '/') {
    // "heroform: what: " and then the system's own words, on one line.
    const std::string prefix = err.substr(0, err.find(": ", err.find(": ") + 2) + 2);
    EXPECT_EQ(result.err.substr(0, prefix.size()), prefix);
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  } else {
    EXPECT_EQ(result.err, err);
  }
  EXPECT_EQ(read_tree(dir), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
