/*
 * Hands literal argument lists to the parser and compares the Invocation it returns, with no game
 * directory or text file opened by the tests themselves. Each table row is one command line with
 * the fields or message expected of it, and a shared helper puts the program's name in front so
 * that rows hold only what a user types. Two outcomes share the usage action and are told apart by
 * the error text: a command with too few words leaves it empty, while a word that cannot be
 * accepted is named in it.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = Invocation::Action;

// The name goes in before any pointer is taken, since inserting moves the strings and would leave
// earlier c_str() results dangling. The pointers lead into args, which is gone once this returns,
// so the Invocation must not keep them.
Invocation parse(std::vector<std::string> args) {
  args.insert(args.begin(), "heroform");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_command_line(argv);
}

// Blanks around a number, a plus sign and leading zeros are accepted: " +12 " is 12 and "\t007\n"
// is 7. The directory gains a slash unless it ends in one or is empty; an empty one turned into
// "/" would mean the root. A backslash does not count as a separator, so "lord\\" becomes
// "lord\\/". Words after the fourth are ignored.
TEST(CommandLine, AcceptsWholeNumbersInRange) {
  const struct {
    std::vector<std::string> args;
    Action action;
    std::int16_t node, account;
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
    // Reads four words, so a row with fewer would index past the end of its vector.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3]);
    const Invocation job = parse(c.args);
    EXPECT_EQ(job.action, c.action);
    EXPECT_EQ(job.node, c.node);
    EXPECT_EQ(job.account, c.account);
    EXPECT_EQ(job.dir, c.dir);
    EXPECT_EQ(job.error, "");
  }
}

// Several rows would pass for a real account under looser reading: 65537 cut to 16 bits is 1, and
// stopping at the first non-digit makes "12abc" 12, "1.5" 1 and "0x10" 0. The row of nines
// overflows 64 bits too, and must get the same range message.
TEST(CommandLine, RefusesWhatWouldChangeTheWrongRecord) {
  const struct {
    std::vector<std::string> args;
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
  for (const auto& c : cases) {
    const Invocation job = parse(c.args);
    // These rows have no trace, so the expected message identifies the one that failed.
    EXPECT_EQ(job.action, Action::usage) << c.error;
    EXPECT_EQ(job.error, c.error);
  }
}

// Options are read before the remaining words are counted, so the last row keeps "y" as its text
// file although the directory is missing. An empty directory is still a word given: --list with ""
// is a job, --list alone is not.
TEST(CommandLine, OptionsBeforeTheMode) {
  const struct {
    std::vector<std::string> args;
    Action action;
    std::string text_file;
    bool dry_run, strict;
    std::string dir;
  } cases[] = {
      {{"-f", "a/b.txt", "R", "1", "0", "d"}, Action::export_record, "a/b.txt", false, false, "d/"},
      {{"--file=-", "W", "1", "0", "d"}, Action::import_record, "-", false, false, "d/"},
      {{"-n", "--strict", "-f", "y", "W", "1", "0", "d"},
       Action::import_record,
       "y",
       true,
       true,
       "d/"},
      {{"--dry-run", "w", "1", "0", ""}, Action::import_record, "", true, false, ""},
      {{"--list", "lord"}, Action::list, "", false, false, "lord/"},
      {{"--list", ""}, Action::list, "", false, false, ""},
      {{"--list"}, Action::usage, "", false, false, ""},
      {{"-f", "y", "R", "1", "0"}, Action::usage, "y", false, false, ""},
  };
  for (const auto& c : cases) {
    // The row with --list alone has no second word to show.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Invocation job = parse(c.args);
    EXPECT_EQ(job.action, c.action);
    EXPECT_EQ(job.text_file, c.text_file);
    EXPECT_EQ(job.dry_run, c.dry_run);
    EXPECT_EQ(job.strict, c.strict);
    EXPECT_EQ(job.dir, c.dir);
    EXPECT_EQ(job.error, "");
  }
  // Without -f the name is built from the node number, minus sign included.
  EXPECT_EQ(text_file_name(parse({"R", "-7", "0", "d"})), "heroform.-7");
  EXPECT_EQ(text_file_name(parse({"-f", "t", "R", "-7", "0", "d"})), "t");
}

// Messages use one spelling whichever was typed: -n is reported as --dry-run, and --file= as -f. A
// word that is no known option ends the options and is taken as the mode, hence the mode message
// for '--bogus' and for '-x' after a valid -n. An empty file name is refused, which leaves an
// empty text_file to mean that none was given.
TEST(CommandLine, RefusesOptionsThatDoNotFit) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-n", "R", "1", "0", "d"}, "option --dry-run: only for mode W"},
      {{"--strict", "r", "1", "0", "d"}, "option --strict: only for mode W"},
      {{"-f"}, "option -f: needs a file name"},
      {{"-f", "", "R", "1", "0", "d"}, "option -f: needs a file name"},
      {{"--file=", "R", "1", "0", "d"}, "option -f: needs a file name"},
      {{"-f", "x", "W", "1", "0", "d"},
       "option -f: 'x' ends in X and would be its own lock file; choose another name"},
      {{"--file=in/heroform.X", "R", "1", "0", "d"},
       "option -f: 'in/heroform.X' ends in X and would be its own lock file; choose another name"},
      {{"--list", "-n", "d"}, "option --list: takes no -f, --dry-run or --strict"},
      {{"--strict", "--list", "d"}, "option --list: takes no -f, --dry-run or --strict"},
      {{"--bogus", "1", "0", "d"}, "mode '--bogus': must be R or W"},
      {{"-n", "-x", "1", "0", "d"}, "mode '-x': must be R or W"},
  };
  for (const auto& c : cases) {
    const Invocation job = parse(c.args);
    EXPECT_EQ(job.action, Action::usage) << c.error;
    EXPECT_EQ(job.error, c.error);
  }
}

TEST(CommandLine, TooFewArgumentsHelpAndVersion) {
  EXPECT_EQ(parse_command_line({}).action, Action::usage);  // not even the program's name
  EXPECT_EQ(parse({}).action, Action::usage);
  EXPECT_EQ(parse({"R", "1", "0"}).action, Action::usage);
  EXPECT_EQ(parse({"R", "1", "0"}).error, "");
  EXPECT_EQ(parse({"-h"}).action, Action::help);
  // Four words, as many as a full command has, yet --help must not be taken for a bad mode.
  EXPECT_EQ(parse({"--help", "1", "2", "3"}).action, Action::help);
  EXPECT_EQ(parse({"--version"}).action, Action::version);
}

}  // namespace
