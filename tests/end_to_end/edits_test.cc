// The end-to-end table of --set's refusals, --where, --require, edits that
// take another field's value, --apply's transactions, W of another
// account's export, --with-version and --import's transactions: each case lays out a party of eight
// players, runs the binary, and checks the exit code, standard output, standard error and every
// byte of every file afterwards. Part of heroform_cases, so it runs against the Windows build under
// wine as well (see support/end_to_end.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "record/record_version.h"
#include "support/end_to_end.h"
#include "support/party.h"
#include "text/text_form.h"

namespace {

using namespace testing_support;

// What --get Name prints for the accounts, a line each.
std::string names(const std::vector<std::size_t>& accounts) {
  // The names are copied from kParty byte for byte, so letters beyond ASCII are expected as raw
  // CP437 bytes. Lines come in the order of the list, and an empty list gives an empty string,
  // which is what a condition that nobody meets must print.
  std::string out;
  for (const std::size_t a : accounts) out += kParty[a].name + "\n";
  return out;
}

// A refusal: exit 2, the messages, nothing changed.
Case refused(std::string name, std::vector<std::string> args, std::string err,
             std::string input = "") {
  // Files before and after are two equal party() trees, so a single byte written by the run fails
  // the case. The parameter input stands last, though it is the third member of Case, so that a
  // refusal that reads nothing from standard input can leave it out. The exit code is fixed at 2;
  // cases that exit 1 (a command line that is wrong in itself) or 3 (an account that is not there)
  // are written out in full.
  return {std::move(name), std::move(args), std::move(input), party(), 2, "",
          std::move(err),  party()};
}

// Edits given with --set on the command line. An expected tree is party() with a list of changes
// laid over it, so an account that the list leaves out must keep the value it had. HealEveryone,
// for one, lists no change for accounts 2, 4 and 7: their HitPoints have to equal their HitMax
// from the start.
std::vector<Case> set_cases() {
  // Five characters more than the 20 that Name holds. The edit is short enough for the message to
  // quote it whole. LongValueCut covers the other side: its message shows Name= and 52 characters
  // of the value, then three dots, 60 characters in all, while the length it tells is still that
  // of the full 2000.
  const std::string twenty_five(25, 'n');
  // In HeldAtTheRangeTold accounts 0 and 4 have enough gold (1000 - 600 = 400 and 50000 - 600 =
  // 49400) and the other six stop at 0. The warning counts all six but names five and then dots.
  // Account 2 is among the six yet has no change in the tree, so its balance must be 0 to begin
  // with. Under --strict the same edit stops at the first account that falls short, account 1,
  // with 200 - 600 = -400.
  std::vector<Case> cases = {
      // What --set would not store as written: exit 2, nothing changed.
      refused("UnknownKeyNamesTheClosest", {"--set", "GoldInBnak+=1000", "lord", "all"},
              "heroform: GoldInBnak+=1000: unknown key; did you mean GoldInBank?\n"),
      refused("UnknownKeyLikeNone", {"--set", "Zzyzx=1", "lord", "all"},
              "heroform: Zzyzx=1: unknown key\n"),
      refused("NumberBelowTheClamp", {"--set", "GoldInBank=-1", "lord", "0"},
              "heroform: GoldInBank=-1: beyond the field's range, 0 to 2147483647\n"),
      refused("NumberBeyondTheWidth", {"--set", "Level=70000", "lord", "0"},
              "heroform: Level=70000: beyond the field's range, -32768 to 32767\n"),
      refused("NumberBelowTheSixteenBitClamp", {"--set", "HitPoints=-51", "lord", "0"},
              "heroform: HitPoints=-51: beyond the field's range, -50 to 32767\n"),
      refused("CharactersAfterTheNumber", {"--set", "Gems=12abc", "lord", "0"},
              "heroform: Gems=12abc: characters after the number\n"),
      refused("NoNumber", {"--set", "Gems=", "lord", "0"}, "heroform: Gems=: not a number\n"),
      refused("TextTooLong", {"--set", "Name=" + twenty_five, "lord", "0"},
              "heroform: Name=" + twenty_five + ": 25 characters, but the field holds 20\n"),
      refused("TextEndingInASpace", {"--set", "Name=Bob ", "lord", "0"},
              "heroform: Name=Bob : ends in a space, which a text field does not keep\n"),
      refused("TextWithAControlByte", {"--set", "Name=a\tb", "lord", "0"},
              "heroform: Name=a\\tb: holds a control byte, 0x09\n"),
      // Messages stay on one line: control bytes as escapes, long texts cut.
      refused("LineFeedInAnEditShownAsItsEscape", {"--set", "Name=a\nb\x1b[2J\a", "lord", "0"},
              "heroform: Name=a\\nb\\x1b[2J\\x07: holds a control byte, 0x0A\n"),
      refused("LongValueCut", {"--set", "Name=" + std::string(2000, 'x'), "lord", "0"},
              "heroform: Name=" + std::string(52, 'x') +
                  "...: 2000 characters, but the field holds 20\n"),
      // A text ending in a space, CR or LF after its escapes is refused.
      refused("TextEndingInAnEscapedCR", {"--strict", "--set", "Name=abc \\r", "lord", "0"},
              "heroform: Name=abc \\r: ends in a CR, which a text field does not keep\n"),
      refused("TextEndingInAnEscapedLF", {"--set", "Name=abc\\n", "lord", "0"},
              "heroform: Name=abc\\n: ends in an LF, which a text field does not keep\n"),
      {"DirectoryAfterTheAccounts",
       {"--get", "Name", "0", "lord"},
       "",
       party(),
       1,
       "",
       "heroform: account 'lord': is a directory; lorddir comes before the accounts\n"
       "heroform: try 'heroform --help' for the options\n",
       party()},
      {"ConditionArrowTheWrongWayRound",
       {"--set", "Kids=1", "--where", "Level=>3", "lord", "all"},
       "",
       party(),
       1,
       "",
       "heroform: option --where 'Level=>3': '=>' is no operator; did you mean '>='?\n"
       "heroform: try 'heroform --help' for the options\n",
       party()},
      refused("AddToAText", {"--set", "Name+=1", "lord", "0"},
              "heroform: Name+=1: a text; only = and := set it\n"),
      // Every fault is told, each once; the good edit is not made either.
      refused("EveryFaultTold",
              {"--set", "Kids+=1", "--set", "Level=70000", "--set", "Gold=5", "lord", "all"},
              "heroform: Level=70000: beyond the field's range, -32768 to 32767\n"
              "heroform: Gold=5: unknown key; did you mean GoldInHand or GoldInBank?\n"),
      // The dry run refuses what the run would.
      refused("DryRunRefusesToo", {"-n", "--set", "Level=70000", "lord", "0"},
              "heroform: Level=70000: beyond the field's range, -32768 to 32767\n"),

      // What is stored as written.
      {"LeadingSpacesOfATextKept",
       {"--set", "Name=  Bob", "lord", "1"},
       "",
       party(),
       0,
       "",
       "",
       party({{1, "Name", 0, "  Bob"}})},
      {"RealNameSet",
       {"--set", "RealName=Joe Q. Public", "lord", "2"},
       "",
       party(),
       0,
       "",
       "",
       party({{2, "RealName", 0, "Joe Q. Public"}})},
      {"ATextThatLooksLikeAKey",
       {"--set", "Name=HitMax", "--set", "WeaponName=:=Level", "lord", "0"},
       "",
       party(),
       0,
       "",
       "",
       party({{0, "Name", 0, "HitMax"}, {0, "WeaponName", 0, ":=Level"}})},

      // += and -= hold at the range, told once with the first accounts.
      {"HeldAtTheRangeTold",
       {"--set", "GoldInBank-=600", "--clamp", "lord", "all"},
       "",
       party(),
       0,
       "",
       "heroform: warning: GoldInBank-=600: held at the field's range, 0 to 2147483647, for 6 "
       "accounts: 1, 2, 3, 5, 6, ...\n",
       party({{0, "GoldInBank", 400},
              {1, "GoldInBank", 0},
              {3, "GoldInBank", 0},
              {4, "GoldInBank", 49400},
              {5, "GoldInBank", 0},
              {6, "GoldInBank", 0},
              {7, "GoldInBank", 0}})},
      refused("HeldAtTheRangeRefusedUnderStrict",
              {"--strict", "--set", "GoldInBank-=600", "lord", "all"},
              "heroform: GoldInBank-=600: account 1: GoldInBank 200 - 600 is -400, beyond the "
              "field's 0 to 2147483647; it would be stored as 0\n"),

      // Key:=Other: another field's value, record by record.
      {"HealEveryone",
       {"--set", "HitPoints:=HitMax", "lord", "all"},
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
      {"CopyOfAText",
       {"--set", "WeaponName:=Name", "lord", "3"},
       "",
       party(),
       0,
       "",
       "",
       party({{3, "WeaponName", 0, "\x8eRGER Bob"}})},
      refused("CopyBeyondTheRange", {"--set", "HitPoints:=GoldInBank", "lord", "0-7"},
              "heroform: HitPoints:=GoldInBank: account 4: GoldInBank is 50000, beyond "
              "HitPoints's range, -50 to 32767; nothing changed\n"),
      refused("CopyOfATextIntoANumber", {"--set", "HitPoints:=Name", "lord", "0"},
              "heroform: HitPoints:=Name: a number takes no text\n"),
  };
  return cases;
}

// Conditions: --where with --get, --list and --set, and --require next to it. The expected
// accounts follow from the fixed values of the party, so a change to one player there can move the
// results of several cases at once.
std::vector<Case> where_cases() {
  std::vector<Case> cases;
  // Each operator on a number: the names of the accounts that meet it.
  const struct {
    // Appended to GetWhere to make the name of the case.
    const char* name;
    // A key is found in any case (level>=7), while an exact text is not (Name=violet meets
    // nobody). The number may lie outside what the field can hold: 99999999999 is above
    // 2147483647, so all eight accounts are below it, whereas --set refuses a number beyond the
    // range.
    std::string condition;
    // In ascending order, the order in which --get prints the accounts of `all`. names() keeps the
    // order of this list and the output is compared as a whole, so a row in another order would
    // fail.
    std::vector<std::size_t> accounts;
  } numbers[] = {
      {"Equal", "Level=7", {1, 4}},
      {"NotEqual", "Level!=7", {0, 2, 3, 5, 6, 7}},
      {"Less", "Level<3", {3, 5}},
      {"LessOrEqual", "Level<=3", {0, 3, 5}},
      {"Greater", "Level>7", {2}},
      {"GreaterOrEqual", "level>=7", {1, 2, 4}},
      {"Negative", "Level>-1", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"BeyondTheField", "GoldInBank<99999999999", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"Text", "Name=Violet", {1}},
      {"TextNotEqual", "Name!=Violet", {0, 2, 3, 4, 5, 6, 7}},
      {"TextOfOtherCaseNotEqual", "Name=violet", {}},
      {"TextContainsInAnyCase", "Name~BOB", {3, 5}},
      {"TextContainsTheEmptyText", "Name~", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"TextWithASpace", "Name=Bob Smith", {5}},
  };
  for (const auto& r : numbers) {
    // Exit 0 and no message for every row, the one with no accounts included: a condition that
    // nobody meets is a valid question with an empty answer, not an error.
    cases.push_back({std::string("GetWhere") + r.name,
                     {"--get", "Name", "--where", r.condition, "lord", "all"},
                     "",
                     party(),
                     0,
                     names(r.accounts),
                     "",
                     party()});
  }
  // The CP437 letters in both cases, in a contained text and in an exact one.
  const struct {
    const char* name;
    // The bytes are CP437: 0x84 is the small a-umlaut, 0x8E the capital one. A hex escape in a
    // literal runs on as long as hex digits follow, so these work because the next letter is r or
    // R; before a letter from a to f the literal would have to be split.
    std::string condition;
    // With ~ the two letters count as the same, so both spellings find account 2 (small) and
    // account 3 (capital). With = the bytes themselves decide: the stored name finds account 3,
    // and the same name with the case of its letters turned finds nobody.
    std::vector<std::size_t> accounts;
  } letters[] = {
      {"SmallLetter", "Name~\x84rg", {2, 3}},
      {"CapitalLetter", "Name~\x8eR", {2, 3}},
      {"ExactIsByteForByte", "Name=\x8eRGER Bob", {3}},
      {"ExactOfTheOtherCase", "Name=\x84RGER bob", {}},
  };
  for (const auto& r : letters) {
    // Members are named here because cp437_arguments comes after the eight that the other cases
    // fill in by position. The flag marks a case whose arguments hold bytes beyond ASCII.
    cases.push_back({.name = std::string("GetWhereCP437") + r.name,
                     .args = {"--get", "Name", "--where", r.condition, "lord", "all"},
                     .input = "",
                     .before = party(),
                     .exit_code = 0,
                     .out = names(r.accounts),
                     .err = "",
                     .after = party(),
                     .cp437_arguments = true});
  }
  // Two conditions, one in each spelling of the option (--where COND and --where=COND), and both
  // must hold. Accounts 1, 2 and 5 are dead; account 5 has a level below 3 and drops out, which
  // leaves levels 7 and 12.
  cases.push_back({"ListWhereSeveralAllRequired",
                   {"--list", "--where", "PlayerDead=1", "--where=Level>2", "lord"},
                   "",
                   party(),
                   0,
                   "1\tViolet\t7\n2\t\x84rger\t12\n",
                   "",
                   party()});
  // The accounts on the command line limit what --where can find: of the dead accounts 1, 2 and 5
  // only account 1 lies in 0-1.
  cases.push_back({"ListWhereAmongTheChosen",
                   {"--list", "--where", "PlayerDead=1", "lord", "0-1"},
                   "",
                   party(),
                   0,
                   "1\tViolet\t7\n",
                   "",
                   party()});
  // Without the condition the edit would run over all eight accounts. Those already alive would
  // keep the same bytes, so this case shows the right result for the three dead ones, not that the
  // others were passed over.
  cases.push_back({"ReviveTheDead",
                   {"--set", "PlayerDead=0", "--where", "PlayerDead=1", "lord", "all"},
                   "",
                   party(),
                   0,
                   "",
                   "",
                   party({{1, "PlayerDead", 0}, {2, "PlayerDead", 0}, {5, "PlayerDead", 0}})});
  // Only account 4, with 50000, is above the cap. Under -n the change is told on standard output
  // and the files stay as they were, so the expected tree is the plain party and the exit code is
  // still 0.
  cases.push_back(
      {"CapTheGold",
       {"--set", "GoldInBank=10000", "--where", "GoldInBank>10000", "-n", "lord", "all"},
       "",
       party(),
       0,
       "Account 4: GoldInBank 50000 -> 10000\nTotals: 1 account, 1 field would change\n",
       "",
       party()});
  // --where chooses before --require is asked: the dead hold no gold here.
  cases.push_back(
      {"RequireOfTheAccountsWhereTakes",
       {"--set", "Level+=1", "--where", "PlayerDead=0", "--require", "GoldInBank>0", "lord", "all"},
       "",
       party(),
       0,
       "",
       "",
       party(
           {{0, "Level", 4}, {3, "Level", 2}, {4, "Level", 8}, {6, "Level", 6}, {7, "Level", 7}})});
  // Account 7 holds 50 and comes last, after accounts that do meet the condition. The edits of
  // those earlier accounts must not reach the file either: the condition has to hold for every
  // chosen account before a byte is written.
  cases.push_back(
      refused("RequireFailsOnTheLastAccount",
              {"--set", "GoldInBank-=60", "--require", "GoldInBank>=60", "lord", "0-1", "3-4", "7"},
              "heroform: --require GoldInBank>=60: account 7 does not meet it; nothing changed\n"));
  // A dry run gives the refusal of the real run, with the same message and exit 2. Nothing goes to
  // standard output, not even the change that account 0 alone would have had.
  cases.push_back(
      refused("RequireInTheDryRun",
              {"-n", "--set", "GoldInBank-=60", "--require", "GoldInBank>=60", "lord", "0", "7"},
              "heroform: --require GoldInBank>=60: account 7 does not meet it; nothing changed\n"));
  // The condition is asked of the value before the edit. Account 7 holds exactly 50, meets >=50
  // and ends at 0; asked after the subtraction, 0 would fail and the whole run with it. Account 0
  // goes from 1000 to 950.
  cases.push_back({"RequireMet",
                   {"--set", "GoldInBank-=50", "--require", "GoldInBank>=50", "lord", "0", "7"},
                   "",
                   party(),
                   0,
                   "",
                   "",
                   party({{0, "GoldInBank", 950}, {7, "GoldInBank", 0}})});
  // Sets the flag for the cases above that were filled in by position, so a new case with a CP437
  // byte in an argument needs no flag of its own. A flag that is already set stays set.
  for (Case& c : cases) {
    // Testing the top bit with & gives the same answer whether char is signed or not; a comparison
    // such as b >= 0x80 would never be true where char is signed.
    c.cp437_arguments = c.cp437_arguments || std::any_of(c.args.begin(), c.args.end(), [](auto& a) {
                          return std::any_of(a.begin(), a.end(), [](char b) { return b & 0x80; });
                        });
  }
  return cases;
}

// The lines of --apply as one transaction: either every line takes effect or the player file keeps
// its bytes. In LinesOfAllNumbersAndNamesInOrder the first line sets all levels to 50. The second
// raises accounts 1 and 2 to 51, once each though account 2 is named three times. The third finds
// just those two above 50 and makes them 52. The last raises account 1 to 53 and account 0 to 51.
std::vector<Case> apply_cases() {
  // Two edits with a comment and a blank line among them, which are passed over but still count in
  // the line numbers of messages. The names after @ are in small letters, while the players are
  // stored as Garth and Violet: a name is found in any case.
  const std::string transfer =
      "# 500 gold from Garth to Violet\n"
      "--set GoldInBank-=500 --require GoldInBank>=500 @garth\n"
      "\n"
      "--set GoldInBank+=500 @violet\n";
  // The result of the transfer: 1000 - 500 = 500 for account 0 and 200 + 500 = 700 for account 1.
  // It is shared by the cases that give the same two edits in different ways, from standard input,
  // from a file and with CR LF line ends.
  const Tree moved = party({{0, "GoldInBank", 500}, {1, "GoldInBank", 700}});
  // LinesInOrderOnOneAccount depends on each line seeing the results before it: 1000 - 400 = 600
  // still meets >=400, 600 - 400 = 200 then meets <300. TheSecondLineFailsNothingChanged is the
  // reverse: 1000 - 600 = 400 fails the second >=600, and the first line's edit is dropped too.
  // BeyondTheTopOfAPurse reaches 2147483500 + 500 = 2147484000, above 2147483647. Utf16Refused
  // passes the length 8 because its text holds zero bytes, at the first of which a string made
  // from the bare literal would end.
  std::vector<Case> cases = {
      {"Transfer", {"--apply", "-", "lord"}, transfer, party(), 0, "", "", moved},
      {"TransferFromAFile",
       {"--apply", "moves.txt", "lord"},
       "",
       party({}, {{"moves.txt", transfer}}),
       0,
       "",
       "",
       plus(moved, {{"moves.txt", transfer}})},
      {"TransferWithCRLFLines",
       {"--apply", "-", "lord"},
       "--set GoldInBank-=500 @garth\r\n--set GoldInBank+=500 @violet\r\n",
       party(),
       0,
       "",
       "",
       moved},
      {"TransferDryRun",
       {"--apply", "-", "-n", "lord"},
       transfer,
       party(),
       0,
       "Account 0: GoldInBank 1000 -> 500\nAccount 1: GoldInBank 200 -> 700\n"
       "Totals: 2 accounts, 2 fields would change\n",
       "",
       party()},
      // The lines apply in order, each seeing what those before it did.
      {"LinesInOrderOnOneAccount",
       {"--apply", "-", "lord"},
       "--set GoldInBank-=400 --require GoldInBank>=400 0\n"
       "--set GoldInBank-=400 --require GoldInBank>=400 0\n"
       "--set Level:=Level --set PlayerDead=1 --where GoldInBank<300 0 1\n",
       party(),
       0,
       "",
       "",
       party({{0, "GoldInBank", 200}, {0, "PlayerDead", 1}, {1, "PlayerDead", 1}})},
      // Lines of all, of numbers and of names interleaved, in order; an
      // account that a line names twice takes its edits once.
      {"LinesOfAllNumbersAndNamesInOrder",
       {"--apply", "-", "lord"},
       "--set Level=50 all\n"
       "--set Level+=1 2 2 1-2\n"
       "--set Level+=1 --where Level>50 all\n"
       "--set Level+=1 @violet 0\n",
       party(),
       0,
       "",
       "",
       party({{0, "Level", 51},
              {1, "Level", 53},
              {2, "Level", 52},
              {3, "Level", 50},
              {4, "Level", 50},
              {5, "Level", 50},
              {6, "Level", 50},
              {7, "Level", 50}})},
      {"TheSecondLineFailsNothingChanged",
       {"--apply", "-", "lord"},
       "--set GoldInBank-=600 --require GoldInBank>=600 @garth\n"
       "--set GoldInBank-=600 --require GoldInBank>=600 @garth\n"
       "--set GoldInBank+=1200 @violet\n",
       party(),
       2,
       "",
       "heroform: standard input:2: --require GoldInBank>=600: account 0 does not meet it; "
       "nothing changed\n",
       party()},
      // Quoting as a shell quotes: names with spaces, quotes within quotes.
      {"Quoting",
       {"--apply", "-", "lord"},
       "--set 'Name=Sir \"Bob\"' \"@bob smith\"  # a knight\n"
       "--set Name=It\\'s\\ me '@\x8eRGER BOB'\n"
       "--set \"WeaponName=\\$5 \\\\ a \\x\" --set=ArmorName='' --where 'Name~ob' 7 5\n",
       party(),
       0,
       "",
       "",
       party({{5, "Name", 0, "Sir \"Bob\""},
              {3, "Name", 0, "It's me"},
              {5, "WeaponName", 0, "$5 \\ a \\x"},
              {5, "ArmorName", 0, ""}})},
      {"NothingButCommentsAndBlanks",
       {"--apply", "-", "lord"},
       "# nothing\n\n   \t\n  # indented\n",
       party(),
       0,
       "",
       "",
       party()},
      // Without --clamp, a result beyond the range refuses the change: the
      // first accounts named, nothing written.
      refused("BeyondTheRangeRefused", {"--set", "GoldInBank-=600", "lord", "all"},
              "heroform: GoldInBank-=600: the result is beyond the field's range, 0 to "
              "2147483647, for 6 accounts: 1, 2, 3, 5, 6, ...; nothing changed (--clamp holds it "
              "at the range)\n"),
      refused("BeyondTheRangeRefusedWithTheLine", {"--apply", "-", "lord"},
              "heroform: standard input:2: GoldInBank-=100: the result is beyond the field's "
              "range, 0 to 2147483647, for 2 accounts: 6, 7; nothing changed (--clamp holds it "
              "at the range)\n",
              "--set Level+=1 0\n--set GoldInBank-=100 6-7\n"),
      // A purse near the top: the transfer is refused, no gold destroyed.
      {"BeyondTheTopOfAPurse",
       {"--set", "GoldInBank+=500", "lord", "0"},
       "",
       party({{0, "GoldInBank", 2147483500}}),
       2,
       "",
       "heroform: GoldInBank+=500: the result is beyond the field's range, 0 to 2147483647, for "
       "1 account: 0; nothing changed (--clamp holds it at the range)\n",
       party({{0, "GoldInBank", 2147483500}})},
      refused("BeyondTheRangeInADryRun", {"-n", "--set", "GoldInBank-=600", "lord", "1"},
              "heroform: GoldInBank-=600: the result is beyond the field's range, 0 to "
              "2147483647, for 1 account: 1; nothing changed (--clamp holds it at the range)\n"),
      {"HeldAtTheRangeToldWithTheLine",
       {"--apply", "-", "--clamp", "lord"},
       "--set Level+=1 0\n--set GoldInBank-=100 6-7\n",
       party(),
       0,
       "",
       "heroform: warning: standard input:2: GoldInBank-=100: held at the field's range, 0 to "
       "2147483647, for 2 accounts: 6, 7\n",
       party({{0, "Level", 4}, {6, "GoldInBank", 0}, {7, "GoldInBank", 0}})},
      // Held results are told line by line and edit by edit, whatever order
      // the accounts come in.
      {"HeldAtTheRangeToldInLineOrder",
       {"--apply", "-", "--clamp", "lord"},
       "--set GoldInBank+=0 --set GoldInBank-=100 7\n--set GoldInBank-=100 6\n",
       party(),
       0,
       "",
       "heroform: warning: standard input:1: GoldInBank-=100: held at the field's range, 0 to "
       "2147483647, for 1 account: 7\n"
       "heroform: warning: standard input:2: GoldInBank-=100: held at the field's range, 0 to "
       "2147483647, for 1 account: 6\n",
       party({{6, "GoldInBank", 0}, {7, "GoldInBank", 0}})},

      // Every line is checked before anything is written.
      refused("UnknownKeyOnALine", {"--apply", "-", "lord"},
              "heroform: standard input:3: GoldInBnak+=500: unknown key; did you mean "
              "GoldInBank?\n",
              "--set Level=1 0\n\n--set GoldInBnak+=500 1\n"),
      // An account that is not there ends the run as on the command line
      // (exit 3), naming the line.
      {"AccountBeyondTheFile",
       {"--apply", "-", "lord"},
       "--set Level=1 0\n--set Level=1 1 8\n",
       party(),
       3,
       "",
       "heroform: standard input:2: lord%/player.dat: no record for account 8: the file holds 8 "
       "records\n",
       party()},
      {"NoPlayerOfTheName",
       {"--apply", "-", "lord"},
       "--set Level=1 0\n--set Level=1 @Zed\n",
       party(),
       3,
       "",
       "heroform: standard input:2: lord%/player.dat: no player named Zed\n",
       party()},
      // A UTF-8 mark at the start: passed over, the text read as UTF-8.
      {"UnicodeMarkReadsTheLinesAsUtf8",
       {"--apply", "-", "lord"},
       "\xEF\xBB\xBF--set 'Name=B\xC3\xA4r' @\xC3\xA4rger\n",
       party(),
       0,
       "",
       "",
       party({{2, "Name", 0, "B\x84r"}})},
      refused("Utf16Refused", {"--apply", "-", "lord"},
              "heroform: standard input: the file is UTF-16 text; save it as ANSI or UTF-8\n",
              std::string("\xFF\xFE-\0-\0s\0", 8)),
      // Escapes on a line stand for their bytes, as on the command line.
      {"EscapesOnALine",
       {"--apply", "-", "lord"},
       "--set 'Name=x\\ty' 0\n",
       party(),
       0,
       "",
       "",
       party({{0, "Name", 0, "x\ty"}})},
      refused("QuoteNotClosed", {"--apply", "-", "lord"},
              "heroform: standard input:1: a ' that is not closed\n", "--set 'Name=Bob @bob\n"),
      refused("AnOptionOnALine", {"--apply", "-", "lord"},
              "heroform: standard input:1: '-n': a line holds --set EDIT, --where COND, "
              "--require COND and accounts\n",
              "--set Level=1 -n 0\n"),
      refused("ALineWithoutAccounts", {"--apply", "-", "lord"},
              "heroform: standard input:2: no ACCOUNT\n", "--set Level=1 0\n--set Level=2\n"),
      refused("ALineWithoutEdits", {"--apply", "-", "lord"},
              "heroform: standard input:1: no --set EDIT\n", "--where Level=1 0\n"),
      refused("ABadCondition", {"--apply", "-", "lord"},
              "heroform: standard input:1: option --require 'Gold>5': unknown key; did you "
              "mean GoldInHand or GoldInBank?\n",
              "--set Level=1 --require Gold>5 0\n"),
      refused("ABadAccount", {"--apply", "-", "lord"},
              "heroform: moves.txt:1: account '7-3': must be N, N-M, all or @NAME, with N and M "
              "from 0 to 32767\n"),
      refused("NoSuchFile", {"--apply", "moves.txt", "lord"},
              "heroform: moves.txt: No such file or directory\n"),
  };
  // The file of the bad account is a file, not standard input.
  for (Case& c : cases) {
    // The case is found by its name, so a new name in the table has to be made here as well.
    // Otherwise it would run with the arguments given there and an empty standard input, and the
    // message it expects, with moves.txt:1 in it, could not come.
    if (c.name != "ABadAccount") continue;
    c.args = {"--apply", "moves.txt", "lord"};
    // refused() lays out the plain party, so the file with the bad line is added here. In 7-3 both
    // numbers are within 0 to 32767; what makes it wrong is that the range runs backwards.
    c.before = party({}, {{"moves.txt", "--set Level=1 7-3\n"}});
    // The tree afterwards has to hold moves.txt too, since every file is compared and the run must
    // leave its input alone.
    c.after = c.before;
  }
  // NoSuchFile is the one case in this table whose message ends in the operating system's own
  // words for an error. The assignment runs over every case, so a value given to system_words in
  // the table itself would be overwritten.
  for (Case& c : cases) c.system_words = c.name == "NoSuchFile";
  return cases;
}

// W reads a text file into account 1, and the Account line at the top of that file tells which
// account it was exported from. A different number is refused unless --to-account is given. A line
// that is no number at all, such as one or 5x, is no ground for a refusal: the file is applied
// without a message.
std::vector<Case> import_cases() {
  // Builds a case from the Account line alone; the rest of the file and the command are the same
  // for all. The argument applied chooses the expected tree and code the expected exit code, and
  // the two have to agree: each row with code 0 is applied and each with 2 is not.
  const auto w = [](std::string name, std::string account_line, int code, std::string err,
                    bool applied, std::vector<std::string> more = {}) {
    // Level 99 is the trace that shows whether the file was applied, as account 1 has level 7 in
    // the party.
    const std::string text = account_line + "\r\nLevel 99\r\n";
    std::vector<std::string> args = {"-f", "in.txt", "W", "1", "1", "lord"};
    args.insert(args.end(), more.begin(), more.end());
    // in.txt is part of both trees, as the run reads it and must leave it unchanged. A refused
    // case expects this very tree again.
    const Tree before = party({}, {{"in.txt", text}});
    return Case{std::move(name),
                std::move(args),
                "",
                before,
                code,
                "",
                std::move(err),
                applied ? party({{1, "Level", 99}}, {{"in.txt", text}}) : before};
  };
  // The number follows in its plain form, whatever the file had: 000 is told as 0, and the 27
  // digits of the huge account lose their three leading zeros and keep the other 24. Such a number
  // fits no 64-bit integer, so the case also makes sure that it is neither cut nor wrapped round
  // into some other account.
  const std::string other = "heroform: in.txt: is the export of account ";
  const std::string rest = ", not of account 1; nothing changed (--to-account applies it)\n";
  return {
      w("ImportOfItsOwnExportWithLeadingZeros", "Account 0000000001", 0, "", true),
      w("ImportOfItsOwnExportWithManyLeadingZeros", "Account 000000000000000000000000001", 0, "",
        true),
      w("ImportOfItsOwnExportWithAPlus", "Account +1", 0, "", true),
      w("ImportOfAnotherAccountsExport", "Account 5", 2, other + "5" + rest, false),
      w("ImportOfAnExportOfAccountZero", "Account 000", 2, other + "0" + rest, false),
      w("ImportOfAnExportOfAHugeAccount", "Account 000123456789012345678901234", 2,
        other + "123456789012345678901234" + rest, false),
      w("ImportOfAnExportOfANegativeAccount", "Account -1", 2, other + "-1" + rest, false),
      w("ImportOfAnotherAccountsExportDryRun", "Account 5", 2, other + "5" + rest, false, {"-n"}),
      w("ImportOfAnotherAccountsExportToAccount", "Account 5", 0, "", true, {"--to-account"}),
      w("ImportOfAnAccountThatIsNoNumber", "Account one", 0, "", true),
      w("ImportOfAnAccountWithCharactersAfterIt", "Account 5x", 0, "", true),
  };
}

// The version of `account`'s record in the party with `changes` made.
std::string version(std::size_t account, const std::vector<Change>& changes = {}) {
  // Takes the bytes from the same tree that the cases lay out, so the version belongs to exactly
  // the record the binary will read. The string is a copy on purpose: the tree is a temporary that
  // is gone after this statement, and a reference into it would dangle.
  const std::string bytes = party(changes).at("lord/player.dat");
  PlayerRecord r;
  // Records lie one after another without a header, so account 1 starts at kRecordSize. copy_n
  // does not check the end of the string: account has to be one of the party's eight, 0 to 7.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(account * kRecordSize), kRecordSize,
              r.bytes.begin());
  std::string out;
  // The version is computed and not written out as a literal, so these cases test how versions are
  // printed and compared and do not pin down what one looks like.
  append_record_version(out, r);
  return out;
}

// Rows that carry a version of their record: --list and --get print it, and --import compares it
// with the record in the file before it edits. Standard input may be JSON objects or CSV with a
// header; no option tells which, so the text itself has to.
std::vector<Case> row_cases() {
  const std::string v0 = version(0);
  const std::string v1 = version(1);
  // The version of account 1 once its Gems are 1. ImportOfTheCurrentVersion lays out a party with
  // that change, so this is the version that matches there, and v1 is the one that no longer does.
  // The cases need the party's own Gems for account 1 to be something other than 1; otherwise both
  // versions would be equal and nothing would be refused.
  const std::string stale = version(1, {{1, "Gems", 1}});
  // A spreadsheet's CSV: a UTF-8 mark, CR LF, quotes around a name with a
  // comma and a double quote, a name in UTF-8 (a-umlaut), an empty version.
  const std::string sheet =
      "\xEF\xBB\xBF\"account\",\"version\",\"Name\",\"Level\"\r\n"
      "0," +
      v0 +
      ",\"Garth, \"\"the\"\" Bold\",3\r\n"
      "2,,\xC3\xA4rger,13\r\n";
  return {
      {"ListJsonWithVersions",
       {"--list", "--json", "--fields", "Name,Level", "--with-version", "lord", "0-1"},
       "",
       party(),
       0,
       "{\"account\":0,\"version\":\"" + v0 +
           "\",\"Name\":\"Garth\",\"Level\":3}\n"
           "{\"account\":1,\"version\":\"" +
           v1 + "\",\"Name\":\"Violet\",\"Level\":7}\n",
       "",
       party()},
      {"ListCsvWithVersions",
       {"--list", "--csv", "--fields", "Level", "--with-version", "lord", "1"},
       "",
       party(),
       0,
       "account,version,Level\r\n1," + v1 + ",7\r\n",
       "",
       party()},
      {"GetWithTheVersionFirst",
       {"--get", "Level", "--with-version", "lord", "1"},
       "",
       party(),
       0,
       v1 + "\t7\n",
       "",
       party()},
      {"ImportFromStandardInput",
       {"--import", "-", "lord"},
       "{\"account\":0,\"version\":\"" + v0 +
           "\",\"Name\":\"Garth\",\"GoldInBank\":1100}\n"
           "{\"account\":1,\"version\":\"" +
           v1 + "\",\"Name\":\"Violet\",\"Level\":7}\n",
       party(),
       0,
       "",
       "",
       party({{0, "GoldInBank", 1100}})},
      {"ImportOfARecordChangedSinceRefused",
       {"--import", "-", "lord"},
       "{\"account\":0,\"version\":\"" + v0 +
           "\",\"GoldInBank\":1100}\n"
           "{\"account\":1,\"version\":\"" +
           v1 + "\",\"Level\":8}\n",
       party({{1, "Gems", 1}}),
       2,
       "",
       "heroform: lord%/player.dat: 1 record changed since their version was read (account 1); "
       "nothing changed (--force applies the edits all the same)\n",
       party({{1, "Gems", 1}})},
      {"ImportOfARecordChangedSinceForced",
       {"--import", "-", "--force", "lord"},
       "{\"account\":0,\"version\":\"" + v0 +
           "\",\"GoldInBank\":1100}\n"
           "{\"account\":1,\"version\":\"" +
           v1 + "\",\"Level\":8}\n",
       party({{1, "Gems", 1}}),
       0,
       "",
       "",
       party({{0, "GoldInBank", 1100}, {1, "Gems", 1}, {1, "Level", 8}})},
      {"ImportOfTheCurrentVersion",
       {"--import", "-", "lord"},
       "{\"account\":1,\"version\":\"" + stale + "\",\"Level\":8}\n",
       party({{1, "Gems", 1}}),
       0,
       "",
       "",
       party({{1, "Gems", 1}, {1, "Level", 8}})},
      {"ImportOfASpreadsheetsCsv",
       {"--import", "sheet.csv", "lord"},
       "",
       party({}, {{"sheet.csv", sheet}}),
       0,
       "",
       "",
       party({{0, "Name", 0, "Garth, \"the\" Bold"}, {2, "Level", 13}}, {{"sheet.csv", sheet}})},
      {"ImportDryRun",
       {"--import", "-", "-n", "lord"},
       "account,Level,Name\n1,8,Violet\n",
       party(),
       0,
       "Account 1: Level 7 -> 8\nTotals: 1 account, 1 field would change\n",
       "",
       party()},
      refused("ImportOfAnUnknownKey", {"--import", "-", "lord"},
              "heroform: standard input:2: GoldInBnak=5: unknown key; did you mean GoldInBank?\n",
              "{\"account\":0,\"Level\":1}\n{\"account\":1,\"GoldInBnak\":5}\n"),
      refused("ImportOfABadValue", {"--import", "-", "lord"},
              "heroform: standard input:2: Level=70000: beyond the field's range, -32768 to "
              "32767\n",
              "account,Level\r\n0,70000\r\n"),
      {"ImportBeyondTheFile",
       {"--import", "-", "lord"},
       "{\"account\":0,\"Level\":1}\n{\"account\":8,\"Level\":1}\n",
       party(),
       3,
       "",
       "heroform: standard input:2: lord%/player.dat: no record for account 8: the file holds 8 "
       "records\n",
       party()},
      refused("ImportOfAJsonArray", {"--import", "-", "lord"},
              "heroform: standard input:1: a JSON array; --import reads objects one after "
              "another, as jq -c '.[]' writes them\n",
              "[{\"account\":0,\"Level\":1}]\n"),
  };
}

INSTANTIATE_TEST_SUITE_P(Set, EndToEnd, testing::ValuesIn(set_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Where, EndToEnd, testing::ValuesIn(where_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Apply, EndToEnd, testing::ValuesIn(apply_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Import, EndToEnd, testing::ValuesIn(import_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Rows, EndToEnd, testing::ValuesIn(row_cases()), case_name);

}  // namespace

namespace {

// The words of a line of --apply that a shell splits into `words`.
std::string as_line(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    // A word in quotes is never empty in the line, as even an empty one leaves its two quotes, so
    // this puts a space before every word but the first.
    if (!line.empty()) line += ' ';
    line += '\'';
    // Nothing can be escaped between single quotes, so a quote in the word closes them, stands
    // escaped on its own and opens them again: It's becomes 'It'\''s'. Backslashes pass unchanged,
    // which leaves an escape such as \t for the edit itself to read, as on the command line.
    for (const char c : w) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line + "\n";
}

// The same words of a change, given on the command line and as the one line
// of an --apply file, make the same bytes of the player file, the same
// output and the same message (on the line, after its place). A command
// line that is refused exits 1 with the pointer to --help; the line of an
// --apply file that is refused exits 2.
TEST(EditWords, TheSameWordsOnTheCommandLineAndInAnApplyLine) {
  // Each row is one change without the directory, which as_line() must not contain. Two
  // backslashes here are one in the argument: x\\ty reaches the program as an escape to be read,
  // while a\tb holds a real tab and is refused. Every row starts from a fresh party, so the row
  // after Dr\\\\Who does not see the name that was set there.
  const std::vector<std::vector<std::string>> rows = {
      {"--set", "Name=x\\ty", "0"},
      {"--set", "Name=Dr\\\\Who", "1"},
      {"--set", "Level+=1", "@dr\\\\who"},
      {"--set", "Level+=1", "@\\x84RGER"},
      {"--set", "Gems=0000000000000000000007", "000001"},
      {"--set", "Kids=3", "--where", "Name~\\x84r", "all"},
      {"--set", "Kids=3", "--where", "Level>=0003", "--require", "Level>0", "0-7"},
      {"--set", "Name=abc \\r", "0"},
      {"--set", "Name=abc ", "0"},
      {"--set", "Name=a\tb", "0"},
      {"--set", "GoldInBank-=600", "all"},
      {"--set", "Gold+=1", "0"},
      {"--set", "Kids=1", "--where", "Level=>3", "all"},
      {"--set", "Kids=1", "--require", "Level>5", "all"},
      {"--set", "Kids", "0"},
      {"--set", "Kids=1", "7-3"},
      {"--set", "HitPoints:=HitMax", "--set", "Level-=1", "@garth", "2"},
      {"--set", "Kids=1", "@nobody at all"},
  };
  for (const auto& words : rows) {
    // Names the row in any failure below, which the line of the check alone would not tell.
    SCOPED_TRACE(testing::PrintToString(words));
    std::vector<std::string> args = {"lord"};
    args.insert(args.end(), words.begin(), words.end());
    // A directory for each run, so that the second does not start from the edits of the first.
    TempDir by_args, by_line;
    lay_out(by_args.path(), party());
    lay_out(by_line.path(), party());
    const RunResult given = run_target(args, by_args.path());
    const RunResult read = run_target({"--apply", "-", "lord"}, by_line.path(), as_line(words));
    EXPECT_EQ(snapshot(by_args.path()), snapshot(by_line.path()));
    EXPECT_EQ(given.out, read.out);
    const std::string pointer = "heroform: try 'heroform --help' for the options\n";
    // The same mistake has a different exit code on each side. The two messages differ in two
    // ways: the line's has its place after the prefix and lacks the pointer to --help.
    if (given.exit_code == 1) {
      EXPECT_EQ(read.exit_code, 2);
      // An assertion that ends the test, because the length worked out below counts on the pointer
      // being there.
      ASSERT_TRUE(given.err.ends_with(pointer)) << given.err;
      // 10 is the length of the prefix "heroform: ". What lies between it and the pointer must be
      // the line's message word for word: option --where 'Level=>3' and so on comes after standard
      // input:1: on the other side.
      EXPECT_EQ("heroform: standard input:1: " +
                    given.err.substr(10, given.err.size() - 10 - pointer.size()),
                read.err);
      continue;
    }
    // From here on both sides must agree on the code, be it success, a refused change or a missing
    // account.
    EXPECT_EQ(given.exit_code, read.exit_code) << given.err << read.err;
    // The line's messages name its place.
    std::string want = given.err;
    // Puts the place after each prefix, as a run may tell several messages. Going on by 10 steps
    // past the prefix just found; without it the search would find the same one for ever. A
    // warning has its place after the word warning instead, as HeldAtTheRangeToldWithTheLine
    // shows, so this fits only rows that give none; no row here passes --clamp.
    for (std::size_t at = 0; (at = want.find("heroform: ", at)) != std::string::npos; at += 10) {
      want.insert(at + 10, "standard input:1: ");
    }
    EXPECT_EQ(want, read.err);
  }
}

}  // namespace
