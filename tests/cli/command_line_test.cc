/*
 * Runs argument lists through parse_command_line and compares the Invocation that comes back. The
 * helper parse puts the program's name in front, so the tables show just what a user would type.
 * An accepted line is judged by its action, its values and an empty error; a refused one by its
 * action and the exact words of its error. Action::usage stands for a faulty mode or number or too
 * few arguments, Action::refused for a fault in an option or an account word. The tests share no
 * state and can run in any order.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = Invocation::Action;

// The strings behind argv are gone once this returns, while the tests read the Invocation's texts
// afterwards. The parser must therefore copy what it keeps: a pointer or view into argv would
// dangle.
Invocation parse(std::vector<std::string> args) {
  // Has to come before the pointers are taken: inserting at the front moves the strings and may
  // reallocate, which would leave earlier c_str() results invalid.
  args.insert(args.begin(), "heroform");
  std::vector<const char*> argv;
  // No null pointer is added at the end as in main's argv, so the parser has to go by the number
  // of elements.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_command_line(argv);
}

// White space around a number, a plus sign and leading zeros are accepted: " +12 " is node 12 and
// "\t007\n" is account 7. "-0" passes as account 0 because the value is judged, not the sign.
// Arguments after the fourth are ignored.
TEST(CommandLine, AcceptsWholeNumbersInRange) {
  const struct {
    std::vector<std::string> args;
    Action action;
    // Both are 16 bits wide, but their ranges differ: node runs from -32768 to 32767, account from
    // 0 to 32767. The third row takes node's lowest and account's highest value.
    std::int16_t node, account;
    // The directory comes back ready to have a file name appended: "lord" gains a '/', "lord/" is
    // left alone, and "" stays empty, since "/" would mean the root instead of the current
    // directory. A backslash does not count as an ending, so "lord\" becomes "lord\/".
    std::string dir;
  } cases[] = {
      {{"R", "1", "0", "lord"}, Action::export_record, 1, 0, "lord/"},
      {{"r", "1", "0", "lord/"}, Action::export_record, 1, 0, "lord/"},
      {{"W", "-32768", "32767", "/g/lord"}, Action::import_record, -32768, 32767, "/g/lord/"},
      {{"w", " +12 ", "\t007\n", ""}, Action::import_record, 12, 7, ""},
      {{"R", "32767", "-0", "a b/c"}, Action::export_record, 32767, 0, "a b/c/"},
      {{"R", "5", "3", "lord", "extra", "more"}, Action::export_record, 5, 3, "lord/"},
      {{"R", "5", "3", "lord\\"}, Action::export_record, 5, 3, "lord\\/"},
  };
  for (const auto& c : cases) {
    // Indexes four arguments unchecked, so a row in this table needs at least four.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3]);
    const Invocation job = parse(c.args);
    EXPECT_EQ(job.action, c.action);
    EXPECT_EQ(job.node, c.node);
    EXPECT_EQ(job.account, c.account);
    EXPECT_EQ(job.dir, c.dir);
    EXPECT_EQ(job.error, "");
  }
}

// Cut to 16 bits, 65537 would become 1 and 40000 would become -25536, so a number out of range is
// refused rather than wrapped onto another account. "12abc" and "1.5" are refused rather than read
// as 12 and 1. In "+-1" and "- 1" no digit follows the one sign that is allowed.
TEST(CommandLine, RefusesWhatWouldChangeTheWrongRecord) {
  const struct {
    std::vector<std::string> args;
    // The text without the "heroform: " in front, which is added when it is printed. It quotes the
    // argument as typed, even where that is empty.
    std::string error;
  } cases[] = {
      {{"X", "1", "0", "d"}, "mode 'X': must be R or W"},
      {{"RW", "1", "0", "d"}, "mode 'RW': must be R or W"},
      {{"R/W", "1", "0", "d"}, "mode 'R/W': must be R or W"},
      {{"", "1", "0", "d"}, "mode '': must be R or W"},
      {{"R", "abc", "0", "d"}, "nodenum 'abc': must be a whole number from -32768 to 32767"},
      {{"R", "32768", "0", "d"}, "nodenum '32768': must be a whole number from -32768 to 32767"},
      {{"R", "-32769", "0", "d"}, "nodenum '-32769': must be a whole number from -32768 to 32767"},
      {{"R", "", "0", "d"}, "nodenum '': must be a whole number from -32768 to 32767"},
      {{"R", "1", "abc", "d"}, "acctnum 'abc': must be a whole number from 0 to 32767"},
      {{"R", "1", "65537", "d"}, "acctnum '65537': must be a whole number from 0 to 32767"},
      {{"R", "1", "40000", "d"}, "acctnum '40000': must be a whole number from 0 to 32767"},
      {{"R", "1", "-1", "d"}, "acctnum '-1': must be a whole number from 0 to 32767"},
      {{"R", "1", "1.5", "d"}, "acctnum '1.5': must be a whole number from 0 to 32767"},
      {{"R", "1", "12abc", "d"}, "acctnum '12abc': must be a whole number from 0 to 32767"},
      {{"R", "1", "0x10", "d"}, "acctnum '0x10': must be a whole number from 0 to 32767"},
      {{"R", "1", "+-1", "d"}, "acctnum '+-1': must be a whole number from 0 to 32767"},
      {{"R", "1", "- 1", "d"}, "acctnum '- 1': must be a whole number from 0 to 32767"},
      {{"R", "1", "99999999999999999999999", "d"},
       "acctnum '99999999999999999999999': must be a whole number from 0 to 32767"},
  };
  // The row of nines is longer than 64 bits can hold. read_signed_digits with its default cap
  // stops growing at 18 nines, which still fits and is far above 32767, so the range check refuses
  // it without an overflow.
  for (const auto& c : cases) {
    const Invocation job = parse(c.args);
    // A bad mode or number asks for the usage text as well as the error, unlike the faults in
    // options further down, which expect Action::refused.
    EXPECT_EQ(job.action, Action::usage) << c.error;
    EXPECT_EQ(job.error, c.error);
  }
}

// Rows name only the fields that matter to them; an omitted flag must come back false. The last
// row has three arguments left once -f has taken its value, which is one too few: that gives
// usage, keeps the text file already read and sets no error.
TEST(CommandLine, OptionsBeforeTheMode) {
  const struct {
    std::vector<std::string> args;
    Action action;
    // Without -f this is "heroform." and the node, as in the --dry-run row; "-" is kept as it
    // stands. The --list rows expect it empty, because the default name belongs to modes R and W.
    std::string text_file;
    bool dry_run = false;
    bool strict = false;
    std::string dir;
  } cases[] = {
      {.args = {"-f", "a/b.txt", "R", "1", "0", "d"},
       .action = Action::export_record,
       .text_file = "a/b.txt",
       .dir = "d/"},
      {.args = {"--file=-", "W", "1", "0", "d"},
       .action = Action::import_record,
       .text_file = "-",
       .dir = "d/"},
      {.args = {"-n", "--strict", "-f", "y", "W", "1", "0", "d"},
       .action = Action::import_record,
       .text_file = "y",
       .dry_run = true,
       .strict = true,
       .dir = "d/"},
      {.args = {"--dry-run", "w", "1", "0", ""},
       .action = Action::import_record,
       .text_file = "heroform.1",
       .dry_run = true,
       .dir = ""},
      {.args = {"--list", "lord"}, .action = Action::list, .text_file = "", .dir = "lord/"},
      {.args = {"--list", ""}, .action = Action::list, .text_file = "", .dir = ""},
      {.args = {"-f", "y", "R", "1", "0"}, .action = Action::usage, .text_file = "y", .dir = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Invocation job = parse(c.args);
    EXPECT_EQ(job.action, c.action);
    EXPECT_EQ(job.text_file, c.text_file);
    EXPECT_EQ(job.dry_run, c.dry_run);
    EXPECT_EQ(job.strict, c.strict);
    EXPECT_EQ(job.dir, c.dir);
    EXPECT_EQ(job.error, "");
  }
  // The default name carries the node's minus sign, and a name given with -f replaces it whole.
  EXPECT_EQ(parse({"R", "-7", "0", "d"}).text_file, "heroform.-7");
  EXPECT_EQ(parse({"-f", "t", "R", "-7", "0", "d"}).text_file, "t");
}

// A message names an option by its long form even if the short one was typed, so -n is reported as
// --dry-run. Where an option does not fit, the message names the job that was asked for and then
// the jobs it does fit; with no job on the line, as in "--json --with-account", the "not with"
// part falls away.
TEST(CommandLine, RefusesOptionsThatDoNotFit) {
  // One fault is reported per line, even where there are several: "--set Kids" also lacks lorddir
  // and an account, but the malformed edit is what the user reads. Changing the order of the
  // parser's checks can therefore fail rows whose own rule has not changed.
  const struct {
    // A text file whose name ends in x or X is refused because the lock's name is the file's with
    // its last character made X: "in/heroform.X" would be its own lock. Lower case counts too,
    // since on a file system that ignores case "x" and "X" are one file.
    std::vector<std::string> args;
    // An unknown key gets a suggestion where one is close: "Gmes" gives Gems, "Gold" gives both
    // GoldInHand and GoldInBank, and "Zzyzx" gives none and points to --keys. Keys are compared
    // without regard to case, so "Name,Gems,name" names one twice, as does "all,Gems". Control
    // characters in a quoted argument are written out, an escape byte as \x1b, so that they do not
    // act on the terminal.
    std::string error;
  } cases[] = {
      {{"-n", "R", "1", "0", "d"},
       "option --dry-run: not with mode R; only with mode W, --set, --apply, --import or "
       "--restore"},
      {{"--strict", "r", "1", "0", "d"},
       "option --strict: not with mode R; only with mode W, --set, --apply, --import or "
       "--add-account"},
      {{"-f"}, "option --file: needs FILE"},
      {{"-f", "", "R", "1", "0", "d"}, "option --file: needs FILE"},
      {{"--file=", "R", "1", "0", "d"}, "option --file: needs FILE"},
      {{"-f", "x", "W", "1", "0", "d"},
       "option --file: 'x' ends in X and would be its own lock file; choose another name"},
      {{"--file=in/heroform.X", "R", "1", "0", "d"},
       "option --file: 'in/heroform.X' ends in X and would be its own lock file; choose another "
       "name"},
      {{"--list", "-n", "d"},
       "option --dry-run: not with --list; only with mode W, --set, --apply, --import or "
       "--restore"},
      {{"--strict", "--list", "d"},
       "option --strict: not with --list; only with mode W, --set, --apply, --import or "
       "--add-account"},
      {{"-5", "1", "0", "d"}, "mode '-5': must be R or W"},
      {{"--list", "--get", "Name", "d"}, "options --list and --get: one at a time"},
      {{"--get", "Name", "--set", "Kids=1", "d", "0"}, "options --get and --set: one at a time"},
      {{"--fields", "Name", "R", "1", "0", "d"},
       "option --fields: not with mode R; only with --list"},
      {{"--json", "R", "1", "0", "d"},
       "option --json: not with mode R; only with --get, --list or --check"},
      {{"--csv", "--set", "Kids=1", "d", "0"},
       "option --csv: not with --set; only with --get or --list"},
      {{"--json", "--csv", "--list", "d"}, "options --json and --csv: one at a time"},
      {{"--with-account", "--list", "d"},
       "option --with-account: not with --list; only with --get"},
      {{"--keys", "d"}, "option --keys: takes no other argument"},
      {{"--keys", "--list", "d"}, "options --keys and --list: one at a time"},
      {{"--get", "Name,Gems,name", "d", "0"}, "option --get: key 'Name' named twice"},
      {{"--list", "--fields", "all,Gems", "d"}, "option --fields: key 'Gems' named twice"},
      {{"--get", "Gmes", "d", "0"}, "option --get: unknown key 'Gmes'; did you mean 'Gems'?"},
      {{"--list", "--fields", "Name,levle", "d"},
       "option --fields: unknown key 'levle'; did you mean 'Level'?"},
      {{"--get", "Name", "-n", "d", "0"},
       "option --dry-run: not with --get; only with mode W, --set, --apply, --import or --restore"},
      {{"--get", "Name", "d"}, "option --get: needs lorddir and an ACCOUNT"},
      {{"--set", "Kids=1", "d"}, "option --set: needs lorddir and an ACCOUNT"},
      {{"--set", "Kids=1", "-f", "t", "d", "0"},
       "option --file: not with --set; only with mode R or mode W"},
      {{"--get", "Name,Gold", "d", "0"},
       "option --get: unknown key 'Gold'; did you mean 'GoldInHand' or 'GoldInBank'?"},
      {{"--get", "Zzyzx", "d", "0"},
       "option --get: unknown key 'Zzyzx'; heroform --keys lists the keys"},
      {{"--list", "--where", "Level=>3", "d"},
       "option --where 'Level=>3': '=>' is no operator; did you mean '>='?"},
      {{"--set", "Name=a\nb", "--where", "Level=\x1b[2J", "d", "0"},
       "option --where 'Level=\\x1b[2J': '\\x1b[2J' is not a whole number of at most 18 digits"},
      {{"--list", "--fields=Level,", "d"},
       "option --fields: unknown key ''; heroform --keys lists the keys"},
      {{"--get"}, "option --get: needs KEY[,KEY...]"},
      {{"--set"}, "option --set: needs EDIT"},
      {{"--set", "Kids"},
       "option --set 'Kids': must be Key=value, Key+=n, Key-=n, Key*=FACTOR or Key:=Other"},
      {{"--set", "=5", "d", "0"}, "option --set '=5': no key before the '='"},
      {{"--set", "Kids+=x", "d", "0"},
       "option --set 'Kids+=x': n must be a whole number of at most 18 digits"},
      {{"--set", "Kids-=1234567890123456789", "d", "0"},
       "option --set 'Kids-=1234567890123456789': n must be a whole number of at most 18 digits"},
      {{"--where", "Level>1", "d", "0"}, "option --where: only with --get, --set or --list"},
      {{"--get", "Name", "--require", "Level>1", "d", "0"},
       "option --require: not with --get; only with --set"},
      {{"--set", "Kids=1", "--where"}, "option --where: needs COND"},
      {{"--set", "Kids=1", "--where", "Levle>1", "d", "0"},
       "option --where 'Levle>1': unknown key; did you mean Level?"},
      {{"--set", "Kids=1", "--require", "Level", "d", "0"},
       "option --require 'Level': no operator after the key: one of = != < <= > >= ~"},
      {{"--list", "--where", "Name<Bob", "d"},
       "option --where 'Name<Bob': Name is a text: compare it with =, != or ~"},
      {{"--list", "--where", "Level~1", "d"},
       "option --where 'Level~1': Level is a number: ~ is for texts"},
      {{"--list", "--where", "Level>=1x", "d"},
       "option --where 'Level>=1x': '1x' is not a whole number of at most 18 digits"},
      {{"--set", "Kids=1", "--to-account", "d", "0"},
       "option --to-account: not with --set; only with mode W"},
      {{"--to-account", "R", "1", "0", "d"},
       "option --to-account: not with mode R; only with mode W"},
      {{"--apply"}, "option --apply: needs FILE"},
      {{"--apply", "t"}, "option --apply: needs FILE and lorddir, nothing more"},
      {{"--apply", "t", "d", "0"}, "option --apply: needs FILE and lorddir, nothing more"},
      {{"--apply", "t", "--set", "Kids=1", "d"}, "options --apply and --set: one at a time"},
      {{"--apply", "t", "--where", "Kids=1", "d"},
       "option --where: not with --apply; only with --get, --set or --list"},
      {{"--recover"}, "option --recover: takes lorddir alone"},
      {{"--recover", "d", "0"}, "option --recover: takes lorddir alone"},
      {{"--recover", "-n", "d"},
       "option --dry-run: not with --recover; only with mode W, --set, --apply, --import or "
       "--restore"},
      {{"--recover", "--set", "Kids=1", "d"}, "options --recover and --set: one at a time"},
      {{"--recover", "R", "1", "0", "d"}, "option --recover: takes lorddir alone"},
      {{"--list"}, "option --list: needs lorddir"},
      {{"--apply", "a1", "--apply", "a2", "d"}, "option --apply: given twice"},
      {{"--get", "Name", "--get=Level", "d", "0"}, "option --get: given twice"},
      {{"--keys", "--to-account"}, "option --to-account: not with --keys; only with mode W"},
      {{"--apply", "t", "--csv", "d"}, "option --csv: not with --apply; only with --get or --list"},
      {{"--apply", "t", "--with-account", "d"},
       "option --with-account: not with --apply; only with --get"},
      {{"--json", "--with-account"}, "option --json: only with --get, --list or --check"},
      {{"--strict", "--list=1", "d"}, "unknown option '--list=1'"},
      {{"--import"}, "option --import: needs FILE"},
      {{"--import", "t"}, "option --import: needs FILE and lorddir, nothing more"},
      {{"--import", "t", "d", "0"}, "option --import: needs FILE and lorddir, nothing more"},
      {{"--import", "t", "--apply", "u", "d"}, "options --import and --apply: one at a time"},
      {{"--import", "t", "--utf8", "d"},
       "option --utf8: not with --import; only with mode R, mode W, --get, --set, --list, "
       "--apply, --restore or --check"},
      {{"--force", "--apply", "t", "d"}, "option --force: not with --apply; only with --import"},
      {{"--with-version", "--set", "Kids=1", "d", "0"},
       "option --with-version: not with --set; only with --get or --list"},
      {{"--with-version", "--import", "t", "d"},
       "option --with-version: not with --import; only with --get or --list"},
  };
  // Numbers in edits and conditions may have at most 18 digits, which keeps them inside a 64-bit
  // integer: its largest value has 19. The row with 1234567890123456789 is one digit over.
  for (const auto& c : cases) {
    const Invocation job = parse(c.args);
    // The action is worked out from the message: a row whose error begins with "mode" expects
    // usage, and the others refused. "-5" is such a row: a dash and a digit is an argument, not an
    // option, so it is read as the mode.
    EXPECT_EQ(job.action, c.error.starts_with("mode") ? Action::usage : Action::refused) << c.error;
    EXPECT_EQ(job.error, c.error);
  }
}

// The directory and the options may come in either order, and the file may follow as the next word
// or after '='.
TEST(CommandLine, ImportTakesItsFileAndTheGameDirectory) {
  // A lone "-" is accepted as the option's value despite its dash.
  const Invocation plain = parse({"--import", "-", "lord"});
  EXPECT_EQ(plain.action, Action::import_rows);
  EXPECT_EQ(plain.import_file, "-");
  EXPECT_EQ(plain.dir, "lord/");
  EXPECT_FALSE(plain.force);
  const Invocation forced = parse({"lord", "--force", "-n", "--import=rows.csv", "--strict"});
  EXPECT_EQ(forced.action, Action::import_rows);
  EXPECT_EQ(forced.import_file, "rows.csv");
  EXPECT_TRUE(forced.force && forced.dry_run && forced.strict);
  EXPECT_TRUE(parse({"--list", "--with-version", "lord"}).with_version);
  EXPECT_TRUE(parse({"--get", "Name", "--with-version", "lord", "0"}).with_version);
}

TEST(CommandLine, RecoverTakesTheGameDirectory) {
  // The type is written out in both elements because a range-for cannot deduce one from nested
  // braces.
  for (const auto& args : {std::vector<std::string>{"--recover", "lord"},
                           std::vector<std::string>{"lord", "--recover"}}) {
    const Invocation job = parse(args);
    EXPECT_EQ(job.action, Action::recover);
    EXPECT_EQ(job.dir, "lord/");
  }
}

// Account words are read more strictly than the acctnum of modes R and W: " 1" is refused here
// though white space passes there. "5-3" runs backwards, "1-" lacks its end, "@" lacks a name, and
// "ALL" fails because the word all is matched in lower case only.
TEST(CommandLine, RefusesAccountsThatAreNone) {
  // Declared as std::string rather than auto, which would give a const char* that cannot be joined
  // to the literals below with '+'.
  for (const std::string word :
       {"-1", "1-", "-", "5-3", "32768", "0-32768", "1.5", "1,2", "ALL", "@", " 1", "0x1", "a-b"}) {
    // "-1" and "-" reach the account reader instead of being called unknown options, so the user
    // is told what an account looks like.
    const Invocation job = parse({"--get", "Name", "lord", word});
    EXPECT_EQ(job.action, Action::refused) << word;
    EXPECT_EQ(job.error,
              "account '" + word + "': must be N, N-M, all or @NAME, with N and M from 0 to 32767")
        << word;
  }
}

// Numbers are the numbers they are: leading zeros and all.
TEST(CommandLine, AccountsWithLeadingZeros) {
  // The second word's first number is more than 18 digits long, yet its value is 7: the zeros in
  // front must not count towards a limit on length.
  const Invocation job = parse({"--get", "Name", "lord", "000001", "0000000000000000000007-00009"});
  EXPECT_EQ(job.error, "");
  // A single number is a range with equal ends, so 000001 becomes 1 to 1.
  EXPECT_EQ(job.accounts,
            (std::vector<AccountChoice>{{1, 1, false, "", ""}, {7, 9, false, "", ""}}));
  // The zeros do not hide the range either: 32768 is one above the highest account.
  EXPECT_EQ(parse({"--get", "Name", "lord", "0032768"}).action, Action::refused);
}

// "--" ends the options: a "-n" after it is a fifth argument, which is ignored, so dry_run stays
// false, and "--bogus" passes the same way. An option that needs a value takes the next word
// whatever it looks like, so "-f --strict" names a file "--strict" and leaves strict off. "-5" and
// a lone "-" are arguments wherever they stand.
TEST(CommandLine, OptionsAnywhereBeforeTheirEnd) {
  const struct {
    std::vector<std::string> args;
    Action action;
    std::string text_file;
    bool dry_run = false;
    bool strict = false;
    std::int16_t node;
  } cases[] = {
      {.args = {"W", "0", "0", ".", "--dry-run"},
       .action = Action::import_record,
       .text_file = "heroform.0",
       .dry_run = true,
       .node = 0},
      {.args = {"W", "-5", "--strict", "0", "."},
       .action = Action::import_record,
       .text_file = "heroform.-5",
       .strict = true,
       .node = -5},
      {.args = {"R", "1", "0", ".", "--file", "out.txt"},
       .action = Action::export_record,
       .text_file = "out.txt",
       .node = 1},
      {.args = {"--file", "-", "W", "1", "0", "."},
       .action = Action::import_record,
       .text_file = "-",
       .node = 1},
      {.args = {"R", "1", "0", ".", "-f", "--strict"},
       .action = Action::export_record,
       .text_file = "--strict",
       .node = 1},
      {.args = {"--", "W", "-7", "0", ".", "-n"},
       .action = Action::import_record,
       .text_file = "heroform.-7",
       .node = -7},
      {.args = {"-n", "--", "W", "1", "0", ".", "--bogus"},
       .action = Action::import_record,
       .text_file = "heroform.1",
       .dry_run = true,
       .node = 1},
      {.args = {"W", "1", "0", ".", "extra", "-"},
       .action = Action::import_record,
       .text_file = "heroform.1",
       .node = 1},
  };
  for (const auto& c : cases) {
    // The rows differ in length, so the whole list is printed rather than fixed positions.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Invocation job = parse(c.args);
    EXPECT_EQ(job.action, c.action);
    EXPECT_EQ(job.text_file, c.text_file);
    EXPECT_EQ(job.dry_run, c.dry_run);
    EXPECT_EQ(job.strict, c.strict);
    EXPECT_EQ(job.node, c.node);
    // One value serves the table because its rows all pass "." as the directory.
    EXPECT_EQ(job.dir, "./");
    EXPECT_EQ(job.error, "");
  }
  // Help and version win even after a complete job, so neither line goes on to run it.
  EXPECT_EQ(parse({"R", "1", "0", "d", "--help"}).action, Action::help);
  EXPECT_EQ(parse({"--list", "d", "--version"}).action, Action::version);
  // Names must match in full: "--files=a" is not taken for --file, "-nf" is not split into -n and
  // -f, and "--list=1" fails because --list takes no value.
  for (const std::string word : {"--bogus", "-x", "--files=a", "--list=1", "-nf"}) {
    // The rest of the line is a valid import, so the unknown word is the only thing that can be
    // refused.
    const Invocation job = parse({"W", "1", "0", "d", word});
    EXPECT_EQ(job.action, Action::refused) << word;
    EXPECT_EQ(job.error, "unknown option '" + word + "'");
  }
}

TEST(CommandLine, GetSetAndListWithAccounts) {
  // The hex escape ends before the r, which is no hex digit, so the name is the three bytes B,
  // 0x84, r. Alone, 0x84 is not valid UTF-8, and the name is still expected back byte for byte
  // under --utf8.
  const Invocation get =
      parse({"lord", "--get", "name,LEVEL", "0", "2-4", "all", "@B\x84r", "--utf8"});
  EXPECT_EQ(get.action, Action::get);
  EXPECT_EQ(get.dir, "lord/");
  // ASSERT rather than EXPECT, so that a wrong size ends the test before the indexing below reads
  // past the end.
  ASSERT_EQ(get.fields.size(), 2u);
  // The key was typed as "name"; what comes back is the field's own entry, spelled as the field
  // table has it.
  EXPECT_EQ(get.fields[0]->key, "Name");
  EXPECT_EQ(get.fields[1]->key, "Level");
  EXPECT_TRUE(get.utf8);
  // The choices stay in the order typed and are not merged, although "all" already covers the 0
  // and 2-4 before it.
  const std::vector<AccountChoice> chosen = {{0, 0, false, "", ""},
                                             {2, 4, false, "", ""},
                                             {0, 0, true, "", ""},
                                             {0, 0, false, "B\x84r", "B\x84r"}};
  EXPECT_EQ(get.accounts, chosen);

  // Unlike --get, --set may be repeated, and its edits keep their order. "Name=A=B" is split at
  // the first '=', so the value may contain more of them.
  const Invocation set = parse({"--set", "gems+=5", "lord", "--set=Name=A=B", "-n", "32767"});
  EXPECT_EQ(set.action, Action::set);
  EXPECT_TRUE(set.dry_run);
  ASSERT_EQ(set.edits.size(), 2u);
  // Compares addresses: an edit points at the field's entry in the shared table, so a copy of the
  // entry would fail here even with equal contents.
  EXPECT_EQ(set.edits[0].field, &field_named("Gems"));
  EXPECT_EQ(set.edits[0].op, FieldEdit::Op::add);
  EXPECT_EQ(set.edits[0].amount, 5);
  EXPECT_EQ(set.edits[1].field, &field_named("Name"));
  EXPECT_EQ(set.edits[1].value, "A=B");
  EXPECT_EQ(set.accounts, (std::vector<AccountChoice>{{32767, 32767, false, "", ""}}));

  const Invocation list = parse({"--list", "--fields", "all", "--json", "lord", "1-2"});
  EXPECT_EQ(list.action, Action::list);
  // "all" stands for the whole field table, so the count is taken from the table and holds when a
  // field is added.
  EXPECT_EQ(list.fields.size(), player_fields.size());
  EXPECT_TRUE(list.json);
  EXPECT_EQ(list.accounts, (std::vector<AccountChoice>{{1, 2, false, "", ""}}));
}

// --where and --require in either form, several of each, in order; --apply
// takes its file and lorddir alone; --to-account belongs to W.
TEST(CommandLine, ConditionsApplyAndToAccount) {
  // The --require between the two --where conditions must not disturb their order: each kind goes
  // into a list of its own.
  const Invocation set = parse({"--set", "HitPoints:=HitMax", "--where", "PlayerDead=0",
                                "--require=GoldInBank>=500", "lord", "--where=Name~bob", "all"});
  EXPECT_EQ(set.action, Action::set);
  ASSERT_EQ(set.edits.size(), 1u);
  EXPECT_EQ(set.edits[0].op, FieldEdit::Op::copy);
  EXPECT_EQ(set.edits[0].source, &field_named("HitMax"));
  ASSERT_EQ(set.where.size(), 2u);
  // The condition keeps its text as typed beside the parsed parts.
  EXPECT_EQ(set.where[0].text, "PlayerDead=0");
  EXPECT_EQ(set.where[1].field, &field_named("Name"));
  EXPECT_EQ(set.where[1].op, Condition::Op::contains);
  ASSERT_EQ(set.require.size(), 1u);
  // The operator is the two characters ">=", so the number starts after the '=' and reads 500.
  // Taking '>' alone would leave "=500", which is no number.
  EXPECT_EQ(set.require[0].number, 500);

  const Invocation get = parse({"--get", "Name", "--where", "Level<3", "lord", "0"});
  EXPECT_EQ(get.action, Action::get);
  ASSERT_EQ(get.where.size(), 1u);
  EXPECT_EQ(get.where[0].op, Condition::Op::less);

  const Invocation apply = parse({"--apply", "moves.txt", "-n", "--strict", "lord"});
  // --apply shares its action with --set. What tells them apart is apply_file, which is filled
  // here while edits stays empty, so code that handles Action::set has to look at both.
  EXPECT_EQ(apply.action, Action::set);
  EXPECT_EQ(apply.apply_file, "moves.txt");
  EXPECT_EQ(apply.dir, "lord/");
  EXPECT_TRUE(apply.dry_run);
  EXPECT_TRUE(apply.strict);
  EXPECT_TRUE(apply.edits.empty());
  EXPECT_EQ(parse({"--apply=-", "lord"}).apply_file, "-");

  const Invocation w = parse({"--to-account", "W", "1", "2", "lord"});
  EXPECT_EQ(w.action, Action::import_record);
  EXPECT_TRUE(w.to_account);
  // Without the option the flag must be false, so a plain import goes to the account on the
  // command line.
  EXPECT_FALSE(parse({"W", "1", "2", "lord"}).to_account);
}

TEST(CommandLine, TooFewArgumentsHelpAndVersion) {
  // Calls the parser directly, because parse would add the program's name and the list would no
  // longer be empty.
  EXPECT_EQ(parse_command_line({}).action, Action::usage);  // not even the program's name
  EXPECT_EQ(parse({}).action, Action::usage);
  EXPECT_EQ(parse({"R", "1", "0"}).action, Action::usage);
  // Too few arguments give the usage text with no error line, unlike a mode or number that is
  // wrong.
  EXPECT_EQ(parse({"R", "1", "0"}).error, "");
  EXPECT_EQ(parse({"-h"}).action, Action::help);
  EXPECT_EQ(parse({"--help", "1", "2", "3"}).action, Action::help);
  EXPECT_EQ(parse({"--version"}).action, Action::version);
  // After -h the rest is not checked: "-h" with a stray byte would otherwise be an unknown option.
  EXPECT_EQ(parse({"-h", "", "-h\xdd"}).action, Action::help);  // help first, whatever follows
  // The -f here lacks its value, which would be refused if --version did not come first.
  EXPECT_EQ(parse({"--version", "-f"}).action, Action::version);
}

// --timeout SECONDS, for every job, in either form; 0 is no wait at all.
TEST(CommandLine, TimeoutInSecondsForEveryJob) {
  // The limits are tested from both sides: 0 and 86400 pass, -1 and 86401 do not. In "--timeout
  // -1" the -1 is taken as the option's value, so it is refused for its range and not as an
  // unknown option.
  const struct {
    std::vector<std::string> args;
    int seconds;  // -1: refused, -2: refused for want of a value
  } cases[] = {
      {{"--timeout", "5", "R", "1", "0", "d"}, 5},
      {{"W", "1", "0", "d", "--timeout=0"}, 0},
      {{"--set", "Kids=1", "--timeout", "86400", "d", "0"}, 86400},
      {{"--list", "--timeout=2", "d"}, 2},
      {{"--timeout", "86401", "R", "1", "0", "d"}, -1},
      {{"--timeout", "-1", "R", "1", "0", "d"}, -1},
      {{"--timeout", "1.5", "R", "1", "0", "d"}, -1},
      {{"--timeout=", "R", "1", "0", "d"}, -1},
      {{"R", "1", "0", "d", "--timeout"}, -2},
  };
  for (const auto& c : cases) {
    const Invocation job = parse(c.args);
    if (c.seconds < 0) {
      EXPECT_EQ(job.action, Action::refused);
      // A missing value and a wrong one are worded differently. "--timeout=" counts as a value
      // that is empty, so it gets the longer message with the range.
      EXPECT_EQ(job.error, c.seconds == -2
                               ? "option --timeout: needs SECONDS"
                               : "option --timeout: needs SECONDS, a whole number from 0 to 86400");
      // A refused line has no timeout to compare, so the checks below are for accepted rows only.
      continue;
    }
    EXPECT_EQ(job.error, "");
    // Reading an empty optional is undefined, so the test stops here if no value was set.
    ASSERT_TRUE(job.timeout_seconds.has_value());
    EXPECT_EQ(*job.timeout_seconds, c.seconds);
  }
  // Without the option the value is absent rather than 0, because 0 is a real choice: no wait at
  // all.
  EXPECT_FALSE(parse({"R", "1", "0", "d"}).timeout_seconds.has_value());
}

}  // namespace
