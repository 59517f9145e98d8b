// The end-to-end table of what scripts read and give back: every account
// named must exist, a name must be one player's where one value is asked
// for, --get's JSON, CSV and account column, a name matched whole in the
// form the list shows it, the round trip of every byte from the output
// into --set and @NAME, --keys, and a reader of the output that goes
// away. Part of heroform_cases, so it runs against the Windows build under
// wine as well (see support/end_to_end.h).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "record/player_record.h"
#include "support/end_to_end.h"
#include "text/cp437.h"
#include "text/field_edit.h"
#include "text/field_value.h"
#include "text/reports.h"

namespace {

using namespace testing_support;

// A patterned record with this name (its length byte the name's, the rest
// of the field zero) and level.
PlayerRecord named(std::uint16_t seed, const std::string& name, std::int16_t level) {
  PlayerRecord r = patterned_record(seed);
  r.bytes[0] = static_cast<std::uint8_t>(name.size());
  std::fill_n(r.bytes.begin() + 1, 20, 0);
  std::copy(name.begin(), name.end(), r.bytes.begin() + 1);
  store_le(&r.bytes[field_named("Level").pos], 2, static_cast<std::uint16_t>(level));
  return r;
}

std::string file_of(const std::vector<PlayerRecord>& records) {
  std::string bytes;
  for (const PlayerRecord& r : records) bytes += record_bytes(r);
  return bytes;
}

// The players of the table: two who share a name but for its case, a name
// with a backslash, a comma and quotes, a name with a line feed whose first
// line is another player's name, a CP437 letter, and the small letter of
// each of the code page's case pairs.
const std::string kCasePairsSmall = "\x87\x81\x82\x84\x86\x91\x94\xa4\xe5\xed";
const std::string kCasePairsCapital = "\x80\x9a\x90\x8e\x8f\x92\x99\xa5\xe4\xe8";
std::vector<PlayerRecord> party() {
  return {named(0, "Bob", 5),          named(1, "bob", 7), named(2, "Dr\\Who,\"x\"", 9),
          named(3, "Rob\nEvil", 2),    named(4, "Rob", 3), named(5, "\x84rger", 1),
          named(6, kCasePairsSmall, 8)};
}

std::vector<Case> script_cases() {
  const std::vector<PlayerRecord> players = party();
  const Tree game = {{"lord/", ""}, {"lord/player.dat", file_of(players)}};
  std::vector<PlayerRecord> renamed = players;
  renamed[3] = named(3, "Rob\nEvil", 4);
  const Tree level_4 = {{"lord/", ""}, {"lord/player.dat", file_of(renamed)}};
  renamed = players;
  renamed[4].bytes[0] = 3;
  std::copy_n("A\tB", 3, renamed[4].bytes.begin() + 1);
  const Tree tab_name = {{"lord/", ""}, {"lord/player.dat", file_of(renamed)}};

  std::vector<Case> cases = {
      // Every account named must be in the file, in --list as in --get.
      {"ListBeyondTheFile",
       {"--list", "lord", "7"},
       "",
       game,
       3,
       "",
       "heroform: lord%/player.dat: no record for account 7: the file holds 7 records\n",
       game},
      {"ListOfARangeReachingBeyondTheFile",
       {"--list", "lord", "1-9"},
       "",
       game,
       3,
       "",
       "heroform: lord%/player.dat: no record for account 9: the file holds 7 records\n",
       game},
      {"ListJsonOfAMissingName",
       {"--list", "--json", "lord", "0", "@nobody"},
       "",
       game,
       3,
       "",
       "heroform: lord%/player.dat: no player named nobody\n",
       game},
      // A name that two players have is one value only for none of them.
      {"GetOfASharedName",
       {"--get", "Level", "lord", "@BOB"},
       "",
       game,
       2,
       "",
       "heroform: lord%/player.dat: 2 players named BOB: accounts 0, 1; nothing changed\n",
       game},
      {"ListOfASharedNameShowsEach",
       {"--list", "lord", "@BOB"},
       "",
       game,
       0,
       "0\tBob\t5\n1\tbob\t7\n",
       "",
       game},
      // A name is matched whole: its first line is not the name.
      {"NameIsMatchedWhole", {"--get", "Level", "lord", "@rob"}, "", game, 0, "3\n", "", game},
      {"NameWithALineFeedAsShown",
       {"--get", "Level", "lord", "@Rob\\nEvil"},
       "",
       game,
       0,
       "2\n",
       "",
       game},
      {"NameWithALineFeedAsItIs",
       {"--get", "Level", "lord", "@Rob\nEvil"},
       "",
       game,
       0,
       "2\n",
       "",
       game},
      {"NameWithABackslashAsShownAndAsTyped",
       {"--get", "Level", "lord", "@dr\\\\who,\"X\"", "@Dr\\Who,\"x\""},
       "",
       game,
       0,
       "9\n",
       "",
       game},
      {"MessageShowsANameAsTheListDoes",
       {"--get", "Level", "lord", "@Rob\x01\\x1b"},
       "",
       game,
       3,
       "",
       "heroform: lord%/player.dat: no player named Rob\\x01\\x1b\n",
       game},
      {"SetByANameAsShown",
       {"--set", "Level=4", "lord", "@rob\\nevil"},
       "",
       game,
       0,
       "",
       "",
       level_4},
      {"SetAValueWithAnEscape",
       {"--set", "Name=A\\tB", "lord", "@Rob"},
       "",
       game,
       0,
       "",
       "",
       tab_name},
      // --get's forms for scripts.
      {"GetWithTheAccount",
       {"--get", "Level", "--with-account", "lord", "4", "0"},
       "",
       game,
       0,
       "0\t5\n4\t3\n",
       "",
       game},
      {"GetAsJson",
       {"--get", "Name,Level", "--json", "lord", "3", "2"},
       "",
       game,
       0,
       "{\"account\":2,\"Name\":\"Dr\\\\Who,\\\"x\\\"\",\"Level\":9}\n"
       "{\"account\":3,\"Name\":\"Rob\\nEvil\",\"Level\":2}\n",
       "",
       game},
      {"GetAsCsv",
       {"--get", "Name,Level", "--csv", "lord", "2-3"},
       "",
       game,
       0,
       "Name,Level\r\n\"Dr\\Who,\"\"x\"\"\",9\r\n\"Rob\nEvil\",2\r\n",
       "",
       game,
       true},
      {"GetAsCsvWithTheAccount",
       {"--csv", "--get", "Level", "--with-account", "lord", "5"},
       "",
       game,
       0,
       "account,Level\r\n5,1\r\n",
       "",
       game,
       true},
      {"ListAsCsv",
       {"--list", "--csv", "lord"},
       "",
       game,
       0,
       "account,Name,Level\r\n0,Bob,5\r\n1,bob,7\r\n2,\"Dr\\Who,\"\"x\"\"\",9\r\n"
       "3,\"Rob\nEvil\",2\r\n4,Rob,3\r\n5,\xc3\xa4rger,1\r\n6," +
           cp437_to_utf8(kCasePairsSmall) + ",8\r\n",
       "",
       game,
       true},
      {"ListFieldsAsCsvOfChosenAccounts",
       {"--list", "--csv", "--fields", "Level", "lord", "@rob"},
       "",
       game,
       0,
       "account,Level\r\n4,3\r\n",
       "",
       game,
       true},
      {"KeyNamedTwice",
       {"--list", "--fields", "Level,Name,level", "lord"},
       "",
       game,
       1,
       kUsageText,
       "heroform: option --fields: key 'Level' named twice\n",
       game},
      {"MistypedKey",
       {"--get", "Lvel", "lord", "0"},
       "",
       game,
       1,
       kUsageText,
       "heroform: option --get: unknown key 'Lvel'; did you mean 'Level'?\n",
       game},
      // Every letter of the code page that has both cases, in either.
      {"NameInTheOtherCaseOfEveryCasePair",
       {"--get", "Level", "lord", "@" + kCasePairsCapital},
       "",
       game,
       0,
       "8\n",
       "",
       game},
  };
  cases[cases.size() - 1].byte_arguments = true;
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Scripts, EndToEnd, testing::ValuesIn(script_cases()), case_name);

}  // namespace
