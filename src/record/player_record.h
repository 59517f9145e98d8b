// One account's record of the player file: 236 bytes, integers little-endian
// and two's complement, fields at fixed byte positions without padding.
//
// `player_fields` is the one description of the record: the export writes a
// line for each of its entries in order, the import looks keys up in it, and
// the compile-time checks below hold it to the record's layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/ascii.h"

inline constexpr std::size_t kRecordSize = 236;

// Where the record of `account` begins in the player file, and the whole
// records a file of `size` bytes holds (bytes after the last whole record,
// an append cut short, are no record).
constexpr std::int64_t record_offset(std::int64_t account) {
  return account * static_cast<std::int64_t>(kRecordSize);
}
constexpr std::int64_t whole_records(std::int64_t size) {
  return size / static_cast<std::int64_t>(kRecordSize);
}

// The text form the game's other programs know: the export writes a line
// for each of 45 keys after its "Account N" line; the 44 bytes that no key
// names, in six ranges, are carried through unread.
inline constexpr std::size_t kExportKeys = 45;
inline constexpr std::size_t kCarriedBytes = 44;

struct PlayerRecord {
  std::array<std::uint8_t, kRecordSize> bytes{};
};

enum class FieldKind : std::uint8_t {
  text,  // length byte, then `capacity` character bytes
  s8,
  u8,
  s16,
  u16,
  s32,
};

// What the import does to a number after storing it in the field.
enum class Clamp : std::uint8_t {
  none,
  int16,  // below -50 becomes 32000
  int32,  // below 0 becomes 2000000000
};

struct Field {
  std::string_view key;  // the field's name and its key in the text file
  std::uint8_t pos;      // first byte within the record
  FieldKind kind;
  std::uint8_t capacity;  // characters of a text field, else 0
  Clamp clamp;
  bool read_back;                     // whether the import sets it from the text file
  std::string_view export_tail = "";  // written between the value and the line end

  constexpr std::size_t width() const {
    switch (kind) {
      case FieldKind::text:
        return 1u + capacity;
      case FieldKind::s8:
      case FieldKind::u8:
        return 1;
      case FieldKind::s16:
      case FieldKind::u16:
        return 2;
      case FieldKind::s32:
        return 4;
    }
    return 0;
  }
};

// clang-format off
inline constexpr auto player_fields = std::to_array<Field>({
    {"Name",                 0, FieldKind::text, 20, Clamp::none,  true},
    {"RealName",            21, FieldKind::text, 50, Clamp::none,  false, " "},
    {"HitPoints",           72, FieldKind::s16,   0, Clamp::int16, true},
    {"HitMax",              78, FieldKind::s16,   0, Clamp::int16, true},
    {"WeaponNum",           80, FieldKind::s16,   0, Clamp::none,  true},
    {"WeaponName",          82, FieldKind::text, 20, Clamp::none,  true},
    {"SeenMaster",         103, FieldKind::s16,   0, Clamp::none,  true},
    {"ForestFightsLeft",   105, FieldKind::s16,   0, Clamp::int16, true},
    {"HumanFightsLeft",    107, FieldKind::s16,   0, Clamp::int16, true},
    {"GoldInHand",         109, FieldKind::s32,   0, Clamp::int32, true},
    {"GoldInBank",         113, FieldKind::s32,   0, Clamp::int32, true},
    {"Defense",            117, FieldKind::s16,   0, Clamp::int16, true},
    {"Strength",           119, FieldKind::s16,   0, Clamp::int16, true},
    {"Charm",              121, FieldKind::s16,   0, Clamp::int16, true},
    {"SeenDragon",         123, FieldKind::s16,   0, Clamp::none,  true},
    {"SeenViolet",         125, FieldKind::s16,   0, Clamp::none,  true},
    {"Level",              127, FieldKind::s16,   0, Clamp::none,  true},
    {"LastDay",            129, FieldKind::u16,   0, Clamp::none,  true},
    {"ArmorName",          131, FieldKind::text, 20, Clamp::none,  true},
    {"ArmorNumber",        152, FieldKind::s16,   0, Clamp::none,  true},
    {"PlayerDead",         154, FieldKind::s8,    0, Clamp::none,  true},
    {"Inn",                155, FieldKind::s8,    0, Clamp::none,  true},
    {"Gems",               156, FieldKind::s16,   0, Clamp::int16, true},
    {"Experience",         158, FieldKind::s32,   0, Clamp::int32, true},
    {"Gender",             162, FieldKind::s8,    0, Clamp::none,  true},
    {"SeenBard",           163, FieldKind::s8,    0, Clamp::none,  true},
    {"LastAliveTime",      164, FieldKind::s16,   0, Clamp::none,  true},
    {"Lays",               166, FieldKind::s16,   0, Clamp::int16, true},
    {"OnNow",              170, FieldKind::u8,    0, Clamp::none,  true},
    {"TimeOn",             173, FieldKind::text,  5, Clamp::none,  true},
    {"Class",              179, FieldKind::s8,    0, Clamp::none,  true},
    {"Horse",              180, FieldKind::s16,   0, Clamp::none,  true},
    {"MarriedTo",          208, FieldKind::s16,   0, Clamp::none,  true},
    {"Kids",               210, FieldKind::s16,   0, Clamp::int16, true},
    {"KilledDragon",       212, FieldKind::s16,   0, Clamp::int16, true},
    {"DeathSkills",        214, FieldKind::s8,    0, Clamp::none,  true},
    {"MysticalSkills",     215, FieldKind::s8,    0, Clamp::none,  true},
    {"ThievingSkills",     216, FieldKind::s8,    0, Clamp::none,  true},
    {"DeathSkillsLeft",    217, FieldKind::s8,    0, Clamp::none,  true},
    {"MysticalSkillsLeft", 218, FieldKind::s8,    0, Clamp::none,  true},
    {"ThievingSkillsLeft", 219, FieldKind::s8,    0, Clamp::none,  true},
    {"PlayerKills",        227, FieldKind::s16,   0, Clamp::int16, true},
    {"WeirdEvent",         229, FieldKind::s16,   0, Clamp::none,  true},
    {"Special",            231, FieldKind::u8,    0, Clamp::none,  true},
    {"Flirted",            232, FieldKind::s8,    0, Clamp::none,  true},
});
// clang-format on

// A range of the record that no field covers: the tool never looks at it and
// carries it through unchanged. Positions include both ends.
struct CarriedRange {
  std::string_view what;
  std::uint8_t first;
  std::uint8_t last;
  constexpr std::size_t width() const { return last - first + 1u; }
};

inline constexpr auto carried_ranges = std::to_array<CarriedRange>({
    {"after HitPoints", 74, 77},
    {"after Lays", 168, 169},
    {"after OnNow", 171, 172},
    {"after Horse", 182, 207},
    {"after ThievingSkillsLeft", 220, 226},
    {"after Flirted", 233, 235},
});

// Bytes 221-222, within the range carried after ThievingSkillsLeft: the
// second marriage field, which later versions of the game use in place of
// MarriedTo. Carried through unchanged with the rest of that range, it has
// no key in the text form.
inline constexpr CarriedRange second_marriage_field = {"second marriage field", 221, 222};

// The index in player_fields of the field whose key is `key` ignoring
// case, or its size for no such key; field_named() throws for that, which a
// constant expression turns into a compile error.
constexpr std::size_t field_index(std::string_view key) {
  std::size_t i = 0;
  while (i < player_fields.size() && !ascii::equal_ignoring_case(player_fields[i].key, key)) ++i;
  return i;
}

constexpr const Field& field_named(std::string_view key) {
  return player_fields.at(field_index(key));
}

// The field whose key is `key` ignoring case, or null.
constexpr const Field* find_field(std::string_view key) {
  const std::size_t i = field_index(key);
  return i < player_fields.size() ? &player_fields[i] : nullptr;
}

namespace layout_check {

constexpr bool in_order_without_overlap() {
  std::size_t end = 0;
  for (const Field& f : player_fields) {
    if (f.pos < end) return false;
    end = f.pos + f.width();
  }
  return end <= kRecordSize;
}

// Fields and carried ranges together cover every byte of the record once.
constexpr bool fields_and_carried_ranges_tile_the_record() {
  std::array<int, kRecordSize> covered{};
  for (const Field& f : player_fields) {
    for (std::size_t i = f.pos; i < f.pos + f.width(); ++i) ++covered[i];
  }
  for (const CarriedRange& r : carried_ranges) {
    if (r.first > r.last || r.last >= kRecordSize) return false;
    for (std::size_t i = r.first; i <= r.last; ++i) ++covered[i];
  }
  for (const int n : covered) {
    if (n != 1) return false;
  }
  return true;
}

constexpr std::size_t carried_bytes() {
  std::size_t n = 0;
  for (const CarriedRange& r : carried_ranges) n += r.width();
  return n;
}

constexpr std::size_t count_read_back() {
  std::size_t n = 0;
  for (const Field& f : player_fields) n += f.read_back ? 1 : 0;
  return n;
}

// No two keys differ only in case: a look-up ignoring case finds one field.
constexpr bool keys_distinct_ignoring_case() {
  for (std::size_t i = 0; i < player_fields.size(); ++i) {
    if (field_index(player_fields[i].key) != i) return false;
  }
  return true;
}

constexpr bool within_a_carried_range(const CarriedRange& part) {
  for (const CarriedRange& r : carried_ranges) {
    if (part.first >= r.first && part.last <= r.last) return true;
  }
  return false;
}

constexpr bool capacities_fit() {
  for (const Field& f : player_fields) {
    if ((f.kind == FieldKind::text) != (f.capacity > 0) || f.capacity > 127) return false;
  }
  return true;
}

}  // namespace layout_check

static_assert(sizeof(PlayerRecord) == kRecordSize);
static_assert(layout_check::in_order_without_overlap(), "fields out of order or overlapping");
static_assert(layout_check::fields_and_carried_ranges_tile_the_record(),
              "every byte belongs to one field or one carried range");
static_assert(player_fields.size() == kExportKeys, "the export's keys");
static_assert(layout_check::carried_bytes() == kCarriedBytes, "the bytes no key names");
static_assert(layout_check::count_read_back() == player_fields.size() - 1 &&
                  !field_named("RealName").read_back,
              "the import reads back every key but RealName");
static_assert(layout_check::capacities_fit());
static_assert(layout_check::keys_distinct_ignoring_case());
static_assert(layout_check::within_a_carried_range(second_marriage_field),
              "the second marriage field is carried, not a key");

// Little-endian access to a field's bytes, whatever the host's byte order.
inline std::uint32_t load_le(const std::uint8_t* p, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

inline void store_le(std::uint8_t* p, std::size_t width, std::uint32_t value) {
  for (std::size_t i = 0; i < width; ++i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}

// The value of number field `f` of `record`, as its kind reads its bytes; 0
// for a text field.
inline std::int64_t number_value(const Field& f, const PlayerRecord& record) {
  const std::uint8_t* p = record.bytes.data() + f.pos;
  switch (f.kind) {
    case FieldKind::s8:
      return static_cast<std::int8_t>(p[0]);
    case FieldKind::u8:
      return p[0];
    case FieldKind::s16:
      return static_cast<std::int16_t>(load_le(p, 2));
    case FieldKind::u16:
      return load_le(p, 2);
    case FieldKind::s32:
      return static_cast<std::int32_t>(load_le(p, 4));
    case FieldKind::text:
      break;
  }
  return 0;
}
