/*
 * Checks strict_fault(), which takes one line of the text form and returns an empty string if the
 * line would be applied as written, or else a message naming the problem. The first test holds
 * accepted lines, many at the very edge of a field's range; the second pairs refused lines with
 * their exact messages.
 */
#include "text/strict_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "Name " passes as an empty name, while "Name" alone is refused in the next test. Account and
// RealName pass with or without a value.
TEST(StrictLine, PassesWhatIsAppliedAsWritten) {
  for (const std::string line : {"",
                                 "   ",
                                 "Gems 5",
                                 "  gems -50",
                                 "GEMS +7",
                                 "Gems 5 ",
                                 "Name ",
                                 "Name Bob",
                                 "Name Twenty characters!!!",
                                 "TimeOn 12:00",
                                 "Account 3",
                                 "account",
                                 "RealName",
                                 "RealName  two spaces",
                                 "GoldInBank 2147483647",
                                 "GoldInBank 0",
                                 "WeaponNum -32768",
                                 "LastDay 65535",
                                 "OnNow 255",
                                 "Special 0",
                                 "Class -128",
                                 "Flirted 127"}) {
    EXPECT_EQ(strict_fault(line), "") << line;
  }
}

// Range messages state the value that would really be stored. For Gems 40000 the low 16 bits read
// as -25536, which is below -50 and so becomes 32000. WeaponNum has no such clamp, so 32768 simply
// wraps to -32768.
TEST(StrictLine, SaysWhatWouldNotBeAppliedAsWritten) {
  const struct {
    std::string line;
    std::string fault;
  } cases[] = {
      {"Bogus 1", "unknown key 'Bogus'"},
      {"\tGems 1", "unknown key '\tGems'"},
      {"Gems\t1", "Gems: a tab between key and value; use one space"},
      {"Account\t1", "Account: a tab between key and value; use one space"},
      {"Gems \t1", "Gems: a tab between key and value; use one space"},
      {"Gems  1", "Gems: more than one space between key and value"},
      {"Name  Bob", "Name: more than one space between key and value"},
      {"Gems", "Gems: no value"},
      {"Name", "Name: no value"},
      {"Gems ", "Gems: no value"},
      {"Gems -", "Gems: '-' is not a number"},
      {"Gems +-5", "Gems: '+-5' is not a number"},
      {"Gems 0x1F", "Gems: '0x1F' has characters after the number; it would be read as 0"},
      {"Gems 1,000", "Gems: '1,000' has characters after the number; it would be read as 1"},
      {"Gems 12 34", "Gems: '12 34' has characters after the number; it would be read as 12"},
      {"TimeOn 123456", "TimeOn: 6 characters, but the field holds 5"},
      {"Name Bob  ", "Name: the spaces at the end of the value would be dropped"},
      {"WeaponNum 32768",
       "WeaponNum: 32768 would be stored as -32768; the field keeps -32768 to 32767"},
      {"LastDay -1", "LastDay: -1 would be stored as 65535; the field keeps 0 to 65535"},
      {"OnNow 256", "OnNow: 256 would be stored as 0; the field keeps 0 to 255"},
      {"PlayerDead 128", "PlayerDead: 128 would be stored as -128; the field keeps -128 to 127"},
      {"Experience -1",
       "Experience: -1 would be stored as 2000000000; the field keeps 0 to 2147483647"},
      {"Gems 40000", "Gems: 40000 would be stored as 32000; the field keeps -50 to 32767"},
      {"Gems 99999999999999999999",
       "Gems: 99999999999999999999 would be stored as -1; the field keeps -50 to 32767"},
  };
  // Streams the line into the failure text, since the cases have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(strict_fault(c.line), c.fault) << c.line;
}

}  // namespace
