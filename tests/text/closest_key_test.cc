#include "text/closest_key.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Typo {
  std::string_view typed;
  std::string_view meant;  // empty: no key is near enough
};

TEST(ClosestKey, NamesTheKeyATypoMeantAndNoneForAStrangeWord) {
  constexpr Typo typos[] = {
      {"GoldInBnak", "GoldInBank"},  // two neighbours swapped
      {"goldinbank", "GoldInBank"},  // case alone
      {"GoldInBan", "GoldInBank"},   // a letter missing
      {"Gemss", "Gems"},             // a letter too many
      {"Levle", "Level"},
      {"RealNmae", "RealName"},
      {"HitPoint", "HitPoints"},
      {"Weapon", "WeaponNum"},  // the nearer of WeaponNum and WeaponName
      {"xyz", ""},
      {"", ""},
  };
  for (const Typo& t : typos) {
    const Field* f = closest_key(t.typed);
    EXPECT_EQ(f == nullptr ? std::string_view() : f->key, t.meant) << t.typed;
  }
}

}  // namespace
