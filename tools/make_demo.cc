// Writes the demo game directory's PLAYER.DAT from the readable values
// below, through the same field table and conversions that heroform uses.
//
//   make_demo OUTPUT

#include <cstdio>
#include <string_view>

#include "record/player_record.h"
#include "record/record_patch.h"
#include "text/convert.h"
#include "text/dos_text.h"
#include "text/text_form.h"

namespace {

// Turns each account in a fixed list into one binary record and writes the records back to back,
// in list order, with no header or separator. For each account, main imports the text lines into a
// new record, stores the real name separately, overwrites one carried range with a pattern, and
// then writes the whole byte array. The output is opened before any conversion, so a failure part
// way can leave an incomplete file. Exit code 1 means wrong usage and 2 a file error.
struct DemoAccount {
  std::string_view real_name;
  std::string_view lines;  // "Key value" lines, as in a text file
};

constexpr DemoAccount kAccounts[] = {
    {"Demo Sysop",
     "Name Mirelle\nHitPoints 215\nHitMax 230\nWeaponNum 7\nWeaponName Sun Lance\n"
     "SeenMaster 1\nForestFightsLeft 12\nHumanFightsLeft 3\nGoldInHand 48210\n"
     "GoldInBank 1250000\nDefense 95\nStrength 140\nCharm 22\nSeenDragon 0\n"
     "SeenViolet 1\nLevel 9\nLastDay 731\nArmorName Scale Coat\nArmorNumber 6\n"
     "PlayerDead 0\nInn 0\nGems 14\nExperience 2350000\nGender 5\nSeenBard 1\n"
     "LastAliveTime 730\nLays 4\nOnNow 0\nTimeOn 21:14\nClass 2\nHorse 1\nMarriedTo -1\n"
     "Kids 1\nKilledDragon 0\nDeathSkills 12\nMysticalSkills 4\nThievingSkills 9\n"
     "DeathSkillsLeft 3\nMysticalSkillsLeft 1\nThievingSkillsLeft 2\nPlayerKills 5\n"
     "WeirdEvent 0\nSpecial 0\nFlirted 0\n"},
    {"Test Player Two",
     "Name Old Gorrum\nHitPoints 18\nHitMax 40\nWeaponNum 2\nWeaponName Walking Stick\n"
     "ForestFightsLeft 20\nHumanFightsLeft 4\nGoldInHand 310\nGoldInBank 0\nDefense 6\n"
     "Strength 11\nCharm 3\nLevel 2\nLastDay 730\nArmorName Patched Vest\nArmorNumber 1\n"
     "Gems 1\nExperience 380\nGender 0\nLastAliveTime 729\nTimeOn 07:02\nClass 1\n"
     "MarriedTo -1\nDeathSkills 1\nDeathSkillsLeft 1\n"},
    {"Third Tester",
     "Name Wren\nHitPoints 0\nHitMax 95\nWeaponNum 4\nWeaponName Bent Saber\nSeenMaster 1\n"
     "GoldInHand 0\nGoldInBank 76000\nDefense 30\nStrength 52\nCharm 41\nLevel 5\n"
     "LastDay 729\nArmorName Quilted Jack\nArmorNumber 4\nPlayerDead 1\nGems 3\n"
     "Experience 61000\nGender 5\nSeenBard 1\nLastAliveTime 728\nLays 2\nTimeOn 23:58\n"
     "Class 3\nMarriedTo 0\nThievingSkills 6\nThievingSkillsLeft 6\nPlayerKills 1\n"
     "Flirted 1\n"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_demo OUTPUT\n", stderr);
    return 1;
  }
  // Binary mode matters on Windows, where text mode would turn each 0x0A byte into two and shift
  // everything after it. An existing file is emptied.
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  for (const DemoAccount& account : kAccounts) {
    // Declared inside the loop so that nothing carries over: the second account has no SeenMaster
    // line and must not inherit the first one's 1.
    PlayerRecord record;
    import_lines(MemorySource(account.lines), "demo", false).apply_to(record);
    store_value(field_named("RealName"), account.real_name, record);
    // Bytes the tool carries through unread, given values so that the demo
    // shows them surviving a round trip.
    const CarriedRange& carried = carried_ranges[3];  // the longest, after Horse
    // The last offset is included. Each byte gets the low eight bits of its own offset, so offset
    // 300 would hold 44.
    for (std::size_t i = carried.first; i <= carried.last; ++i) {
      record.bytes[i] = static_cast<std::uint8_t>(i);
    }
    if (std::fwrite(record.bytes.data(), 1, record.bytes.size(), out) != record.bytes.size()) {
      std::perror(argv[1]);
      return 2;
    }
  }
  // Buffered bytes may reach the disk only here, so a full disk can show up first as a failed
  // close.
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  return 0;
}
