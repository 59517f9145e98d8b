// The party of eight players that the end-to-end tables of the edits and
// the reports lay out: names in both cases of the CP437 letters, gold,
// hit points, the dead, levels with ties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/player_record.h"
#include "support/tree.h"

namespace testing_support {

struct Player {
  std::string name;
  std::int64_t gold, hit_points, hit_max, dead, level;
};

// 0x84 and 0x8E are a-umlaut and A-umlaut: one name in each case.
extern const Player kParty[8];
constexpr std::size_t kPlayers = 8;

void set_number(PlayerRecord& r, std::string_view key, std::int64_t value);
void set_text(PlayerRecord& r, std::string_view key, const std::string& text);

// The party's record of `account`: patterned, its player's fields set.
PlayerRecord player(std::size_t account);

// A change of one field of one account.
struct Change {
  std::size_t account;
  std::string key;
  std::int64_t number = 0;
  std::string text = "";
};

// The party's game directory, with the changes made.
Tree party(const std::vector<Change>& changes = {}, const Tree& more = {});

}  // namespace testing_support
