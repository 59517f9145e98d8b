// The end-to-end table of the everyday forms: conditions between two fields
// of a record ({Key}), Key*=FACTOR, the order, the cut, the template and
// the sums of --list and --get, and the dry run's totals. Each case lays
// out the party of eight players, runs the binary, and checks the exit
// code, standard output, standard error and every byte of every file
// afterwards. Part of heroform_cases, so it runs against the Windows build
// under wine as well (see support/end_to_end.h).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "support/end_to_end.h"
#include "support/party.h"

namespace {

using namespace testing_support;

// What --get Name prints for the accounts, a line each.
std::string names(const std::vector<std::size_t>& accounts) {
  // The lines keep the order of the list, and --get without --sort prints accounts ascending, so a
  // caller lists them ascending: {0, 1} gives Garth, then Violet. An empty list gives an empty
  // string. Each number must be an index of kParty.
  std::string out;
  for (const std::size_t a : accounts) out += kParty[a].name + "\n";
  return out;
}

// A command line refused before anything is read: exit 1, its line and
// the pointer to --help.
Case usage_refused(std::string name, std::vector<std::string> args, std::string error) {
  // The error comes as the bare message: the "heroform: " prefix, the line end and kHelpPointer
  // are added here, so a caller that passed any of them would expect it twice. Standard output
  // must stay empty, and the last party() is the tree expected afterwards. It equals the one laid
  // out before, so a refused command line that still wrote to a file, or left a new one, fails the
  // case.
  return {std::move(name),
          std::move(args),
          "",
          party(),
          1,
          "",
          "heroform: " + std::move(error) + "\n" + kHelpPointer,
          party()};
}

// A job refused: exit 2, the message, nothing changed.
Case refused(std::string name, std::vector<std::string> args, std::string err,
             std::string input = "") {
  // Unlike in usage_refused, err is the whole of standard error: the caller writes the "heroform:
  // " prefix and the final line end, and no pointer to --help follows. The input is there for
  // --apply -, which reads its lines from standard input; the other jobs leave it empty.
  return {std::move(name), std::move(args), std::move(input), party(), 2, "",
          std::move(err),  party()};
}

// Conditions whose right side is another field of the same record. The armed party gives the text
// comparisons something to tell apart: = compares bytes, so account 0 meets Name={WeaponName} and
// account 3, whose two texts differ in case, does not. ~ asks whether the name holds the weapon's
// text in either case, so account 3 meets it too, and so does account 6, whose name {HitMax} holds
// its weapon, a single brace.
std::vector<Case> reference_cases() {
  // Account 0's weapon is its name; account 3's is its name in the other
  // case; account 6 is named with braces.
  const Tree armed = party({{0, "WeaponName", 0, "Garth"},
                            {3, "WeaponName", 0, "\x84rger bob"},
                            {6, "Name", 0, "{HitMax}"},
                            {6, "WeaponName", 0, "{"}});
  // In the plain party accounts 0, 1, 3, 5 and 6 are below their HitMax and 2, 4 and 7 are at it,
  // so the < and = cases split the eight between them and > finds nobody. A fault of kind or key
  // on the command line is exit 1 with the pointer to --help; the same fault in an --apply line is
  // exit 2, with the place "standard input:1" in front and no pointer. In
  // RequireAgainstAnotherFieldMissed account 2, with no gold, is enough to keep all eight
  // unchanged.
  return {
      {"HurtPlayers",
       {"--get", "Name", "--where", "HitPoints<{HitMax}", "lord", "all"},
       "",
       party(),
       0,
       names({0, 1, 3, 5, 6}),
       "",
       party()},
      {"WholePlayersListedInAnyCaseOfTheKey",
       {"--list", "--where", "HitPoints={hitmax}", "lord"},
       "",
       party(),
       0,
       "2\t\x84rger\t12\n4\tHoarder\t7\n7\tLast\t6\n",
       "",
       party()},
      {"NoneMeetsIt",
       {"--list", "--where", "HitPoints>{HitMax}", "lord"},
       "",
       party(),
       0,
       "",
       "",
       party()},
      {"HealTheHurt",
       {"--set", "HitPoints:=HitMax", "--where", "HitPoints<{HitMax}", "lord", "all"},
       "",
       party(),
       0,
       "",
       "",
       party({{0, "HitPoints", 20},
              {1, "HitPoints", 30},
              {3, "HitPoints", 15},
              {5, "HitPoints", 40},
              {6, "HitPoints", 9}})},
      {"TextAgainstTextByteForByte",
       {"--get", "Name", "--where", "Name={WeaponName}", "lord", "all"},
       "",
       armed,
       0,
       "Garth\n",
       "",
       armed},
      {"TextHoldsTextInEitherCase",
       {"--get", "Name", "--where", "Name~{WeaponName}", "lord", "all"},
       "",
       armed,
       0,
       "Garth\n\x8eRGER Bob\n{HitMax}\n",
       "",
       armed},
      {"EscapedBraceIsABrace",
       {"--get", "Name", "--with-account", "--where", "Name=\\{HitMax}", "lord", "all"},
       "",
       armed,
       0,
       "6\t{HitMax}\n",
       "",
       armed},
      {"RequireAgainstAnotherField",
       {"--set", "GoldInBank+=1", "--require", "HitPoints<={HitMax}", "lord", "0-2"},
       "",
       party(),
       0,
       "",
       "",
       party({{0, "GoldInBank", 1001}, {1, "GoldInBank", 201}, {2, "GoldInBank", 1}})},
      refused("RequireAgainstAnotherFieldMissed",
              {"--set", "Gems+=1", "--require", "GoldInBank>={HitMax}", "lord", "all"},
              "heroform: --require GoldInBank>={HitMax}: account 2 does not meet it; nothing "
              "changed\n"),
      {"ApplyLineWithAReference",
       {"--apply", "-", "lord"},
       "--set HitPoints:=HitMax --where 'HitPoints<{HitMax}' 0-2\n",
       party(),
       0,
       "",
       "",
       party({{0, "HitPoints", 20}, {1, "HitPoints", 30}})},
      usage_refused("NumberAgainstTextRefused",
                    {"--get", "Name", "--where", "HitPoints<{Name}", "lord", "all"},
                    "option --where 'HitPoints<{Name}': HitPoints is a number and Name a text: a "
                    "field is compared with one of its kind"),
      usage_refused("TextAgainstNumberRefused",
                    {"--set", "Gems=1", "--require", "Name={Level}", "lord", "all"},
                    "option --require 'Name={Level}': Name is a text and Level a number: a field "
                    "is compared with one of its kind"),
      usage_refused("UnknownReferenceRefused", {"--list", "--where", "HitPoints<{HitMx}", "lord"},
                    "option --where 'HitPoints<{HitMx}': {HitMx}: unknown key; did you mean "
                    "HitMax?"),
      refused(
          "ApplyLineTypesThatDoNotMatch", {"--apply", "-", "lord"},
          "heroform: standard input:1: option --where 'Level={Name}': Level is a number and Name a "
          "text: a field is compared with one of its kind\n",
          "--set Gems=1 --where Level={Name} all\n"),
  };
}

// Key*=FACTOR on whole-number fields. The product is cut toward zero: 10 * 1.05 is 10.5 and stays
// 10, so account 6 is unchanged in effect, and 50 * 1.05 is 52.5 and becomes 52. Account 2 has no
// gold and is left out of the expected changes, since 0 times a factor is 0. An edit that leaves a
// value as it was is not a change for the dry run either: accounts 5 to 7 give two lines and a
// total of 2, with account 6 missing from both.
std::vector<Case> multiply_cases() {
  // HalveTheLevelOfTheChosen picks by the level before the edit: 7, 12 and 7 become 3, 6 and 3.
  // The factor 2.000001 has six places, the most allowed, and 1000 times it is 2000.001, stored as
  // 2000. With the factor 50000, account 3 goes from 500 to 25000000, which fits, while account 4
  // goes from 50000 to 2500000000, beyond 2147483647. Without --clamp that one result refuses the
  // job for both accounts; with --clamp account 3 gets its exact product and account 4 the top of
  // the range.
  return {
      {"InterestOfFivePercent",
       {"--set", "GoldInBank*=1.05", "lord", "all"},
       "",
       party(),
       0,
       "",
       "",
       // 10.5 and 52.5 round toward zero.
       party({{0, "GoldInBank", 1050},
              {1, "GoldInBank", 210},
              {3, "GoldInBank", 525},
              {4, "GoldInBank", 52500},
              {5, "GoldInBank", 315},
              {6, "GoldInBank", 10},
              {7, "GoldInBank", 52}})},
      {"HalveTheLevelOfTheChosen",
       {"--set", "Level*=0.5", "--where", "Level>=7", "lord", "all"},
       "",
       party(),
       0,
       "",
       "",
       party({{1, "Level", 3}, {2, "Level", 6}, {4, "Level", 3}})},
      {"MultiplyDryRun",
       {"-n", "--set", "GoldInBank*=1.05", "lord", "5-7"},
       "",
       party(),
       0,
       "Account 5: GoldInBank 300 -> 315\nAccount 7: GoldInBank 50 -> 52\n"
       "Totals: 2 accounts, 2 fields would change\n",
       "",
       party()},
      {"MultiplyInAnApplyLine",
       {"--apply", "-", "lord"},
       "--set GoldInBank*=2.000001 0\n",
       party(),
       0,
       "",
       "",
       party({{0, "GoldInBank", 2000}})},
      usage_refused(
          "FactorOfSevenPlacesRefused", {"--set", "GoldInBank*=1.0000001", "lord", "all"},
          "option --set 'GoldInBank*=1.0000001': FACTOR must be a decimal of at most 9 digits and "
          "6 places, such as 1.05"),
      usage_refused("FactorWithACommaRefused", {"--set", "GoldInBank*=1,05", "lord", "all"},
                    "option --set 'GoldInBank*=1,05': FACTOR must be a decimal of at most 9 "
                    "digits and 6 places, such as 1.05"),
      refused("MultiplyATextRefused", {"--set", "Name*=2", "lord", "0"},
              "heroform: Name*=2: a text; only = and := set it\n"),
      // A result beyond the range goes as that of += goes: refused, or
      // under --clamp held at the range.
      refused("MultiplyBeyondTheRangeRefused", {"--set", "GoldInBank*=50000", "lord", "3-4"},
              "heroform: GoldInBank*=50000: the result is beyond the field's range, 0 to "
              "2147483647, for 1 account: 4; nothing changed (--clamp holds it at the range)\n"),
      {"MultiplyBeyondTheRangeClamped",
       {"--set", "GoldInBank*=50000", "--clamp", "lord", "3-4"},
       "",
       party(),
       0,
       "",
       "heroform: warning: GoldInBank*=50000: held at the field's range, 0 to 2147483647, for 1 "
       "account: 4\n",
       party({{3, "GoldInBank", 25000000}, {4, "GoldInBank", 2147483647}})},
      refused("MultiplyBeyondTheRangeStrict",
              {"--set", "GoldInBank*=50000", "--strict", "lord", "3-4"},
              "heroform: GoldInBank*=50000: account 4: GoldInBank 50000 * 50000 is 2500000000, "
              "beyond the field's 0 to 2147483647; it would be stored as 2147483647\n"),
      {"NothingToChangeDryRun",
       {"-n", "--set", "GoldInBank*=1", "lord", "all"},
       "",
       party(),
       0,
       "Totals: 0 accounts, 0 fields would change\n",
       "",
       party()},
  };
}

// What --list and --get print once the accounts are chosen. The rows pin down the order of the
// steps: --where picks, --sort orders, --limit cuts, and --sum adds up the picked accounts before
// the cut. So the three dead players, with levels 7, 12 and 2, sorted descending and cut to two
// give accounts 2 and 1, while a sum with --limit 0 still gives the gold of all eight, 1000 + 200
// + 0 + 500 + 50000 + 300 + 10 + 50 = 52060.
std::vector<Case> report_cases() {
  // One tree serves as before and after in each row made by shows, since a report must not change
  // a byte. The lambda below holds it by reference, so it has to outlive the calls in the return
  // statement, which it does as a local of this function.
  const Tree game = party();
  // A row of a report that changes nothing: exit 0, its output.
  const auto shows = [&game](std::string name, std::vector<std::string> args, std::string out) {
    // Each Case takes its own two copies of the tree, so the rows stay valid after game is gone.
    // The two empty strings are standard input and standard error: a report that warned about
    // anything would fail here.
    return Case{std::move(name), std::move(args), "", game, 0, std::move(out), "", game};
  };
  // Ties keep ascending account order even under --desc: accounts 1 and 4 both have level 7, and 1
  // comes first. Names sort with case folded and by CP437 bytes, so the two that begin with an
  // umlaut follow Violet, and the shorter one comes before the one that goes on with " Bob".
  // --desc without --sort turns the account order round. A template's line gets a line end unless
  // the template writes its own with \n, as FormatWithItsOwnLineEnds shows. When no account is met
  // a sum still prints, as 0, and CSV keeps its header under --limit 0.
  return {
      // --sort, --desc and --limit: numbers, texts in both cases, ties.
      shows(
          "TopThreeByLevel",
          {"--list", "--fields", "Name,Level", "--sort", "Level", "--desc", "--limit", "3", "lord"},
          "2\t\x84rger\t12\n1\tViolet\t7\n4\tHoarder\t7\n"),
      shows("ByLevelTiesInAccountOrder", {"--list", "--fields", "Level", "--sort", "level", "lord"},
            "3\t1\n5\t2\n0\t3\n6\t5\n7\t6\n1\t7\n4\t7\n2\t12\n"),
      shows("ByNameInEitherCase", {"--list", "--fields", "Name", "--sort", "Name", "lord"},
            "5\tBob Smith\n0\tGarth\n4\tHoarder\n7\tLast\n6\tNobody\n1\tViolet\n2\t\x84rger\n3\t"
            "\x8eRGER Bob\n"),
      shows("ByNameDescending", {"--list", "--fields", "Name", "--sort", "Name", "--desc", "lord"},
            "3\t\x8eRGER Bob\n2\t\x84rger\n1\tViolet\n6\tNobody\n7\tLast\n4\tHoarder\n0\tGarth\n5"
            "\tBob Smith\n"),
      shows("ByTwoKeys",
            {"--list", "--fields", "Level,GoldInBank", "--sort", "Level,GoldInBank", "--desc",
             "lord", "0-1", "4"},
            "4\t7\t50000\n1\t7\t200\n0\t3\t1000\n"),
      shows("GetTheTwoPoorest",
            {"--get", "Name,GoldInBank", "--sort", "GoldInBank", "--limit", "2", "lord", "all"},
            "\x84rger\t0\nNobody\t10\n"),
      shows("LimitAfterWhereAndSort",
            {"--list", "--where", "PlayerDead=1", "--sort", "Level", "--desc", "--limit", "2",
             "lord"},
            "2\t\x84rger\t12\n1\tViolet\t7\n"),
      shows("LimitWithoutSortKeepsAccountOrder", {"--get", "Name", "--limit", "2", "lord", "all"},
            "Garth\nViolet\n"),
      shows("LimitBeyondTheAccounts", {"--get", "Name", "--limit", "32768", "lord", "0-1"},
            "Garth\nViolet\n"),
      shows("LimitZero", {"--list", "--limit", "0", "lord"}, ""),
      shows("LimitZeroOfCsvKeepsTheHeader",
            {"--list", "--csv", "--fields", "Name", "--limit", "0", "lord"}, "account,Name\r\n"),
      shows("SortOfNoneMet", {"--list", "--where", "Level>100", "--sort", "Level", "lord"}, ""),
      shows(
          "SortedAsJson",
          {"--get", "Level", "--json", "--sort", "Level", "--desc", "--limit", "1", "lord", "all"},
          "{\"account\":2,\"Level\":12}\n"),
      usage_refused("SortByAnUnknownKey", {"--list", "--sort", "Levle", "lord"},
                    "option --sort: unknown key 'Levle'; did you mean 'Level'?"),
      shows("DescWithoutSortFromTheLastAccount",
            {"--get", "Name", "--desc", "--limit", "2", "lord", "all"}, "Last\nNobody\n"),
      usage_refused("LimitNotANumber", {"--list", "--limit", "three", "lord"},
                    "option --limit: needs N, a whole number from 0 to 32768"),
      usage_refused("LimitNegative", {"--get", "Name", "--limit", "-1", "lord", "all"},
                    "option --limit: needs N, a whole number from 0 to 32768"),

      // --format.
      shows("OwnFormat",
            {"--list", "--format", "{Name} has {GoldInBank} gold", "--where", "GoldInBank>=1000",
             "lord"},
            "Garth has 1000 gold\nHoarder has 50000 gold\n"),
      shows("FormatOfCp437Names", {"--get", "Name", "--format", "{account}:{name}", "lord", "2-3"},
            "2:\x84rger\n3:\x8eRGER Bob\n"),
      shows("FormatAsUtf8",
            {"--get", "Name", "--utf8", "--format", "{account}:{NAME}\\t{Level}", "lord", "2-3"},
            "2:\xc3\xa4rger\t12\n3:\xc3\x84RGER Bob\t1\n"),
      shows("FormatWithItsOwnLineEnds",
            {"--list", "--format", "{Name}\\n  level {Level}\\n", "--limit", "2", "lord"},
            "Garth\n  level 3\nViolet\n  level 7\n"),
      shows("FormatEscapedBrace", {"--list", "--format", "\\{{Name}}", "--limit", "1", "lord"},
            "{Garth}\n"),
      shows("FormatSorted",
            {"--list", "--format", "{Level} {Name}", "--sort", "Level", "--desc", "--limit", "2",
             "lord"},
            "12 \x84rger\n7 Violet\n"),
      shows("FormatOfNoneMet", {"--list", "--format", "{Name}", "--where", "Level>100", "lord"},
            ""),
      usage_refused("FormatUnknownKey", {"--list", "--format", "{Nmae} {Level}", "lord"},
                    "option --format '{Nmae} {Level}': {Nmae}: unknown key; did you mean Name?"),
      usage_refused("FormatBraceNotClosed", {"--list", "--format", "{Name", "lord"},
                    "option --format '{Name': a '{' without its '}'; \\{ is a brace"),

      // --sum.
      shows("TheGoldOfTheEconomy", {"--list", "--sum", "GoldInBank", "--limit", "0", "lord"},
            "sum\tGoldInBank\t52060\n"),
      shows(
          "SumsOfTheChosen",
          {"--get", "Name", "--sum", "GoldInBank,level", "--where", "PlayerDead=1", "lord", "all"},
          "Violet\n\x84rger\nBob Smith\nsum\tGoldInBank\t500\tLevel\t21\n"),
      shows("SumsOfEveryAccountWhateverTheLimit",
            {"--list", "--fields", "GoldInBank", "--sort", "GoldInBank", "--desc", "--limit", "1",
             "--sum", "GoldInBank", "lord"},
            "4\t50000\nsum\tGoldInBank\t52060\n"),
      shows("SumAsJson",
            {"--list", "--json", "--fields", "Name", "--sum", "GoldInBank", "--limit", "1", "lord"},
            "{\"account\":0,\"Name\":\"Garth\"}\n{\"sum\":{\"GoldInBank\":52060}}\n"),
      shows("SumAsCsv", {"--get", "Level", "--csv", "--sum", "Level", "lord", "0-1"},
            "Level\r\n3\r\n7\r\nsum,Level,10\r\n"),
      shows("SumOfNoneMet", {"--list", "--sum", "GoldInBank", "--where", "Level>100", "lord"},
            "sum\tGoldInBank\t0\n"),
      usage_refused("SumOfAText", {"--list", "--sum", "Name", "lord"},
                    "option --sum: Name is a text; --sum adds numbers"),
  };
}

// The prefix keeps these tests apart from the other tables that use the EndToEnd fixture, so it
// must differ from theirs. Within one table gtest also needs distinct test names made of letters,
// digits and underscores, which is why the case names are single words.
INSTANTIATE_TEST_SUITE_P(References, EndToEnd, testing::ValuesIn(reference_cases()), case_name);
// gtest calls multiply_cases() while it registers the tests, before a filter picks among them, so
// the table is built even when none of its rows is to run.
INSTANTIATE_TEST_SUITE_P(Multiply, EndToEnd, testing::ValuesIn(multiply_cases()), case_name);
// ValuesIn copies the rows into the generator, so the vector that report_cases() returns may go
// away once the tests are registered.
INSTANTIATE_TEST_SUITE_P(Reports, EndToEnd, testing::ValuesIn(report_cases()), case_name);

}  // namespace
