/*
 * Builds the game directory of the party in memory: each record starts as the patterned record of
 * its account number, the fields of kParty and then the caller's changes are written over it by
 * key, and the records are joined in account order as lord/player.dat.
 */
#include "support/party.h"

#include <algorithm>

#include "support/records.h"

namespace testing_support {

const Player kParty[8] = {
    {"Garth", 1000, 5, 20, 0, 3},   {"Violet", 200, 3, 30, 1, 7},
    {"\x84rger", 0, 10, 10, 1, 12}, {"\x8eRGER Bob", 500, 1, 15, 0, 1},
    {"Hoarder", 50000, 8, 8, 0, 7}, {"Bob Smith", 300, 2, 40, 1, 2},
    {"Nobody", 10, 7, 9, 0, 5},     {"Last", 50, 4, 4, 0, 6},
};

void set_number(PlayerRecord& r, std::string_view key, std::int64_t value) {
  const Field& f = field_named(key);
  store_le(&r.bytes[f.pos], f.width(), static_cast<std::uint32_t>(value));
}

// Writes the length byte, clears the whole capacity, then copies the text: "Garth" gives 5, the
// five letters and zeros, so no patterned byte stays behind it. The text must fit the capacity.
void set_text(PlayerRecord& r, std::string_view key, const std::string& text) {
  const Field& f = field_named(key);
  r.bytes[f.pos] = static_cast<std::uint8_t>(text.size());
  std::fill_n(r.bytes.begin() + f.pos + 1, f.capacity, 0);
  std::copy(text.begin(), text.end(), r.bytes.begin() + f.pos + 1);
}

PlayerRecord player(std::size_t account) {
  const Player& p = kParty[account];
  PlayerRecord r = patterned_record(static_cast<std::uint16_t>(account));
  set_text(r, "Name", p.name);
  set_number(r, "GoldInBank", p.gold);
  set_number(r, "HitPoints", p.hit_points);
  set_number(r, "HitMax", p.hit_max);
  set_number(r, "PlayerDead", p.dead);
  set_number(r, "Level", p.level);
  return r;
}

Tree party(const std::vector<Change>& changes, const Tree& more) {
  std::string bytes;
  for (std::size_t a = 0; a < kPlayers; ++a) {
    PlayerRecord r = player(a);
    // Changes apply in the order given, so the later of two for one field wins.
    for (const Change& c : changes) {
      if (c.account != a) continue;
      if (field_named(c.key).kind == FieldKind::text) {
        set_text(r, c.key, c.text);
      } else {
        set_number(r, c.key, c.number);
      }
    }
    bytes += record_bytes(r);
  }
  return plus({{"lord/", ""}, {"lord/player.dat", bytes}}, more);
}

}  // namespace testing_support
