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
  std::string out;
  for (const std::size_t a : accounts) out += kParty[a].name + "\n";
  return out;
}

// A command line refused before anything is read: exit 1, the usage text.
Case usage_refused(std::string name, std::vector<std::string> args, std::string error) {
  return {std::move(name),
          std::move(args),
          "",
          party(),
          1,
          kUsageText,
          "heroform: " + std::move(error) + "\n",
          party()};
}

// A job refused: exit 2, the message, nothing changed.
Case refused(std::string name, std::vector<std::string> args, std::string err,
             std::string input = "") {
  return {std::move(name), std::move(args), std::move(input), party(), 2, "",
          std::move(err),  party()};
}

std::vector<Case> reference_cases() {
  // Account 0's weapon is its name; account 3's is its name in the other
  // case; account 6 is named with braces.
  const Tree armed = party({{0, "WeaponName", 0, "Garth"},
                            {3, "WeaponName", 0, "\x84rger bob"},
                            {6, "Name", 0, "{HitMax}"},
                            {6, "WeaponName", 0, "{"}});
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
      refused("ApplyLineTypesThatDoNotMatch", {"--apply", "-", "lord"},
              "heroform: standard input:1: --where 'Level={Name}': Level is a number and Name a "
              "text: a field is compared with one of its kind\n",
              "--set Gems=1 --where Level={Name} all\n"),
  };
}

std::vector<Case> multiply_cases() {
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

INSTANTIATE_TEST_SUITE_P(References, EndToEnd, testing::ValuesIn(reference_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Multiply, EndToEnd, testing::ValuesIn(multiply_cases()), case_name);

}  // namespace
