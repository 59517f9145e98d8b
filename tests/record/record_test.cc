#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "record/player_record.h"
#include "record/record_patch.h"
#include "support/fixtures.h"

namespace {

TEST(PlayerRecord, FieldTableMatchesTheFileLayout) {
  // key, first byte, width: the record as the game lays it out.
  struct Expected {
    const char* key;
    std::size_t pos;
    std::size_t width;
  };
  const Expected layout[] = {
      {"Name", 0, 21},
      {"RealName", 21, 51},
      {"HitPoints", 72, 2},
      {"HitMax", 78, 2},
      {"WeaponNum", 80, 2},
      {"WeaponName", 82, 21},
      {"SeenMaster", 103, 2},
      {"ForestFightsLeft", 105, 2},
      {"HumanFightsLeft", 107, 2},
      {"GoldInHand", 109, 4},
      {"GoldInBank", 113, 4},
      {"Defense", 117, 2},
      {"Strength", 119, 2},
      {"Charm", 121, 2},
      {"SeenDragon", 123, 2},
      {"SeenViolet", 125, 2},
      {"Level", 127, 2},
      {"LastDay", 129, 2},
      {"ArmorName", 131, 21},
      {"ArmorNumber", 152, 2},
      {"PlayerDead", 154, 1},
      {"Inn", 155, 1},
      {"Gems", 156, 2},
      {"Experience", 158, 4},
      {"Gender", 162, 1},
      {"SeenBard", 163, 1},
      {"LastAliveTime", 164, 2},
      {"Lays", 166, 2},
      {"OnNow", 170, 1},
      {"TimeOn", 173, 6},
      {"Class", 179, 1},
      {"Horse", 180, 2},
      {"MarriedTo", 208, 2},
      {"Kids", 210, 2},
      {"KilledDragon", 212, 2},
      {"DeathSkills", 214, 1},
      {"MysticalSkills", 215, 1},
      {"ThievingSkills", 216, 1},
      {"DeathSkillsLeft", 217, 1},
      {"MysticalSkillsLeft", 218, 1},
      {"ThievingSkillsLeft", 219, 1},
      {"PlayerKills", 227, 2},
      {"WeirdEvent", 229, 2},
      {"Special", 231, 1},
      {"Flirted", 232, 1},
  };
  ASSERT_EQ(std::size(layout), player_fields.size());
  for (std::size_t i = 0; i < player_fields.size(); ++i) {
    SCOPED_TRACE(layout[i].key);
    EXPECT_EQ(player_fields[i].key, layout[i].key);
    EXPECT_EQ(player_fields[i].pos, layout[i].pos);
    EXPECT_EQ(player_fields[i].width(), layout[i].width);
  }
}

TEST(PlayerRecord, CarriedRangesAreTheSixTheGameKeepsUnnamed) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const CarriedRange& r : carried_ranges) ranges.emplace_back(r.first, r.last);
  EXPECT_EQ(ranges, (std::vector<std::pair<std::size_t, std::size_t>>{
                        {74, 77}, {168, 169}, {171, 172}, {182, 207}, {220, 226}, {233, 235}}));
}

TEST(PlayerRecord, ClampsAndSignednessAreThoseOfTheTextForm) {
  std::set<std::string> int16_clamped, int32_clamped, unsigned_fields, not_read_back;
  for (const Field& f : player_fields) {
    if (f.clamp == Clamp::int16) int16_clamped.insert(std::string(f.key));
    if (f.clamp == Clamp::int32) int32_clamped.insert(std::string(f.key));
    if (f.kind == FieldKind::u8 || f.kind == FieldKind::u16)
      unsigned_fields.insert(std::string(f.key));
    if (!f.read_back) not_read_back.insert(std::string(f.key));
  }
  EXPECT_EQ(int16_clamped,
            (std::set<std::string>{"HitPoints", "HitMax", "ForestFightsLeft", "HumanFightsLeft",
                                   "Defense", "Strength", "Charm", "Gems", "Lays", "Kids",
                                   "KilledDragon", "PlayerKills"}));
  EXPECT_EQ(int32_clamped, (std::set<std::string>{"GoldInHand", "GoldInBank", "Experience"}));
  EXPECT_EQ(unsigned_fields, (std::set<std::string>{"LastDay", "OnNow", "Special"}));
  EXPECT_EQ(not_read_back, (std::set<std::string>{"RealName"}));
}

TEST(PlayerRecord, LittleEndianWhateverTheHost) {
  std::uint8_t bytes[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(load_le(bytes, 4), 0x12345678u);
  EXPECT_EQ(load_le(bytes, 2), 0x5678u);
  store_le(bytes, 4, 0xA1B2C3D4u);
  EXPECT_EQ(bytes[0], 0xD4);
  EXPECT_EQ(bytes[3], 0xA1);
}

TEST(RecordPatch, ChangesOnlyTheBytesOfItsFields) {
  const PlayerRecord before = testing_support::patterned_record(7);
  RecordPatch patch;
  patch.values.bytes.fill(0xEE);
  patch.set[field_index("GoldInBank")] = true;
  PlayerRecord after = before;
  patch.apply_to(after);
  const Field& gold = field_named("GoldInBank");
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    const bool in_field = i >= gold.pos && i < gold.pos + gold.width();
    EXPECT_EQ(after.bytes[i], in_field ? 0xEE : before.bytes[i]) << "byte " << i;
  }
}

}  // namespace
