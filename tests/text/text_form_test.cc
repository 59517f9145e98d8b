#include "text/text_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "files/text_file.h"
#include "record/player_record.h"
#include "record/record_patch.h"
#include "support/fixtures.h"
#include "text/dos_text.h"

namespace {

using testing_support::patterned_record;

const Field& field(std::string_view key) {
  for (const Field& f : player_fields) {
    if (f.key == key) return f;
  }
  throw std::runtime_error("no field " + std::string(key));
}

void set_number(PlayerRecord& r, std::string_view key, std::uint32_t raw) {
  const Field& f = field(key);
  store_le(&r.bytes[f.pos], f.width(), raw);
}

void set_text(PlayerRecord& r, std::string_view key, std::uint8_t length,
              const std::string& chars) {
  const Field& f = field(key);
  r.bytes[f.pos] = length;
  std::fill_n(&r.bytes[f.pos + 1u], f.capacity, 0);
  std::copy(chars.begin(), chars.end(), &r.bytes[f.pos + 1u]);
}

// A record with every kind of value at its limits.
PlayerRecord limits_record() {
  PlayerRecord r = patterned_record(3);
  for (const Field& f : player_fields)
    store_le(&r.bytes[f.pos], std::min<std::size_t>(f.width(), 4), 0);
  set_text(r, "Name", 0, "Stale");                            // length 0: nothing shows
  set_text(r, "RealName", 50, std::string(50, 'R'));          // full capacity
  set_text(r, "WeaponName", 8, "Two\nLine leftover");         // a line feed inside, stale tail
  set_text(r, "ArmorName", 9, std::string("Iron\0Coat", 9));  // a zero byte ends it
  set_text(r, "TimeOn", 200, "12:3456789");                   // beyond capacity: 5 shown
  set_number(r, "HitPoints", 0xFFFF);
  set_number(r, "HitMax", 0x8000);
  set_number(r, "LastDay", 0xFFFF);
  set_number(r, "GoldInHand", 0xFFFFFFFF);
  set_number(r, "GoldInBank", 0x80000000);
  set_number(r, "Experience", 0x7FFFFFFF);
  set_number(r, "PlayerDead", 0xFF);
  set_number(r, "Inn", 0x80);
  set_number(r, "Class", 0x7F);
  set_number(r, "OnNow", 0xFF);
  set_number(r, "Special", 0x80);
  set_number(r, "Flirted", 0xFF);
  set_number(r, "Horse", 0x7FFF);
  return r;
}

TEST(Export, WritesEveryKindAtItsLimitsByteForByte) {
  const std::string expected =
      "Account -32768\r\n"
      "Name \r\n"
      "RealName " +
      std::string(50, 'R') +
      " \r\n"
      "HitPoints -1\r\n"
      "HitMax -32768\r\n"
      "WeaponNum 0\r\n"
      "WeaponName Two\r\n"
      "SeenMaster 0\r\n"
      "ForestFightsLeft 0\r\n"
      "HumanFightsLeft 0\r\n"
      "GoldInHand -1\r\n"
      "GoldInBank -2147483648\r\n"
      "Defense 0\r\n"
      "Strength 0\r\n"
      "Charm 0\r\n"
      "SeenDragon 0\r\n"
      "SeenViolet 0\r\n"
      "Level 0\r\n"
      "LastDay 65535\r\n"
      "ArmorName Iron\r\n"
      "ArmorNumber 0\r\n"
      "PlayerDead -1\r\n"
      "Inn -128\r\n"
      "Gems 0\r\n"
      "Experience 2147483647\r\n"
      "Gender 0\r\n"
      "SeenBard 0\r\n"
      "LastAliveTime 0\r\n"
      "Lays 0\r\n"
      "OnNow 255\r\n"
      "TimeOn 12:34\r\n"
      "Class 127\r\n"
      "Horse 32767\r\n"
      "MarriedTo 0\r\n"
      "Kids 0\r\n"
      "KilledDragon 0\r\n"
      "DeathSkills 0\r\n"
      "MysticalSkills 0\r\n"
      "ThievingSkills 0\r\n"
      "DeathSkillsLeft 0\r\n"
      "MysticalSkillsLeft 0\r\n"
      "ThievingSkillsLeft 0\r\n"
      "PlayerKills 0\r\n"
      "WeirdEvent 0\r\n"
      "Special 128\r\n"
      "Flirted -1\r\n";
  EXPECT_EQ(format_text_form(-32768, limits_record()), expected);
}

TEST(Export, NamesTheFileForEveryNodeNumber) {
  EXPECT_EQ(text_file_name(0), "heroform.0");
  EXPECT_EQ(text_file_name(7), "heroform.7");
  EXPECT_EQ(text_file_name(-3), "heroform.-3");
  EXPECT_EQ(text_file_name(32767), "heroform.32767");
  EXPECT_EQ(text_file_name(-32768), "heroform.-32768");
}

// The record after the import reads `text` as the text file over `before`.
PlayerRecord import(const std::string& text, const PlayerRecord& before) {
  PlayerRecord after = before;
  import_lines(MemorySource(text), "t", false).apply_to(after);
  return after;
}

struct Change {
  Change(std::string k, std::uint32_t r) : key(std::move(k)), raw(r) {}
  Change(std::string k, std::uint32_t, std::string c) : key(std::move(k)), chars(std::move(c)) {}
  std::string key;
  std::uint32_t raw = 0;  // for a number field
  std::string chars;      // for a text field: the characters, zero bytes follow
};

TEST(Import, AppliesLinesAsTheGameReadsThem) {
  using C = std::vector<Change>;
  const struct {
    const char* what;
    std::string text;
    C changes;  // every field not named keeps its bytes
  } cases[] = {
      {"keys in any case", "hitpoints 12\nGOLDINBANK 5\n", C{{"HitPoints", 12}, {"GoldInBank", 5}}},
      {"spaces before the key", "   Gems 4\n", C{{"Gems", 4}}},
      {"tab before the key", "\tGems 4\n", C{}},
      {"tab instead of the space", "Gems\t4\n", C{}},
      {"key then line end", "Gems\n", C{}},
      {"key, space, line end", "Gems \n", C{{"Gems", 0}}},
      {"two spaces before a name", "Name  Bob\n", C{{"Name", 0, " Bob"}}},
      {"trailing spaces go", "Name Bob   \r\n", C{{"Name", 0, "Bob"}}},
      {"empty name", "Name \n", C{{"Name", 0, ""}}},
      {"last line: key alone", "Gems 3\nFlirted", C{{"Gems", 3}, {"Flirted", 0}}},
      {"last line without line end", "Gems 3", C{{"Gems", 3}}},
      {"over 80 characters: two pieces", "Gems 5" + std::string(74, ' ') + "Level 9\n",
       C{{"Gems", 5}, {"Level", 9}}},
      {"the 0x1A byte ends the file", "Gems 5\n\x1aLevel 9\n", C{{"Gems", 5}}},
      {"a zero byte ends the piece", std::string("Gems 5\0 9\nLevel 2\n", 18),
       C{{"Gems", 5}, {"Level", 2}}},
      {"the last line decides", "Gems 5\nGems 7\n", C{{"Gems", 7}}},
      {"a later name replaces the whole field", "Name Alexander\nName Bo\n", C{{"Name", 0, "Bo"}}},
      {"16-bit clamp below -50", "HitPoints -51\n", C{{"HitPoints", 32000}}},
      {"16-bit clamp keeps -50", "HitPoints -50\n", C{{"HitPoints", 0xFFCE}}},
      {"clamp sees the stored value", "HitPoints 40000\nHitMax 65535\n",
       C{{"HitPoints", 32000}, {"HitMax", 0xFFFF}}},
      {"no clamp on WeaponNum", "WeaponNum -51\n", C{{"WeaponNum", 0xFFCD}}},
      {"MarriedTo leaves the second marriage field", "MarriedTo 5\n", C{{"MarriedTo", 5}}},
      {"32-bit clamp", "GoldInHand -1\nExperience 3000000000\n",
       C{{"GoldInHand", 2000000000}, {"Experience", 2000000000}}},
      {"8-bit fields keep the low bits", "PlayerDead 257\nSpecial 200\nClass -1\n",
       C{{"PlayerDead", 1}, {"Special", 200}, {"Class", 0xFF}}},
      {"TimeOn cut to five", "TimeOn 12345678\n", C{{"TimeOn", 0, "12345"}}},
      {"text after the digits", "Gems 12abc\nLevel  +3 x\n", C{{"Gems", 12}, {"Level", 3}}},
      {"Account, RealName, unknown keys, blank lines",
       "Account 5\nRealName Someone\nFoo 1\n\n   \nGemsX 3\n", C{}},
      {"empty file", "", C{}},
  };
  const PlayerRecord before = patterned_record(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerRecord expected = before;
    for (const Change& change : c.changes) {
      const Field& f = field(change.key);
      if (f.kind == FieldKind::text) {
        set_text(expected, change.key, static_cast<std::uint8_t>(change.chars.size()),
                 change.chars);
      } else {
        set_number(expected, change.key, change.raw);
      }
    }
    EXPECT_EQ(import(c.text, before).bytes, expected.bytes);
  }
}

TEST(Import, CrLfAndLfGiveTheSameRecord) {
  const PlayerRecord before = patterned_record(5);
  const std::string lf = format_text_form(0, limits_record());
  std::string crlf_free;
  for (char ch : lf) {
    if (ch != '\r') crlf_free += ch;
  }
  EXPECT_EQ(import(lf, before).bytes, import(crlf_free, before).bytes);
}

// The record that export and import give back: a string ends at its
// capacity or before its first NUL, LF, CR or 0x1A byte, the characters
// after it become zero, trailing spaces go, and the clamps apply.
PlayerRecord after_round_trip(PlayerRecord r) {
  for (const Field& f : player_fields) {
    std::uint8_t* p = &r.bytes[f.pos];
    if (!f.read_back) continue;
    if (f.kind == FieldKind::text) {
      std::size_t n = 0;
      while (n < std::min<std::size_t>(p[0], f.capacity) && p[1 + n] != 0 && p[1 + n] != '\n' &&
             p[1 + n] != '\r' && p[1 + n] != 0x1a) {
        ++n;
      }
      while (n > 0 && p[n] == ' ') --n;
      p[0] = static_cast<std::uint8_t>(n);
      std::fill(p + 1 + n, p + 1 + f.capacity, 0);
    } else if (f.clamp == Clamp::int16 && static_cast<std::int16_t>(load_le(p, 2)) < -50) {
      store_le(p, 2, 32000);
    } else if (f.clamp == Clamp::int32 && static_cast<std::int32_t>(load_le(p, 4)) < 0) {
      store_le(p, 4, 2000000000);
    }
  }
  return r;
}

// Exports `r`, imports the export over another record, and checks that
// every field read back is as after_round_trip() says and every other byte
// is the other record's.
void expect_round_trip(const PlayerRecord& r, const std::string& what) {
  const PlayerRecord back = import(format_text_form(1, r), patterned_record(9));
  // What the import does not read back comes from the record it is laid over.
  PlayerRecord expected = after_round_trip(r);
  const PlayerRecord base = patterned_record(9);
  std::array<bool, kRecordSize> named{};
  for (const Field& f : player_fields) {
    if (f.read_back) std::fill_n(named.begin() + f.pos, f.width(), true);
  }
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    if (!named[i]) expected.bytes[i] = base.bytes[i];
  }
  ASSERT_EQ(back.bytes, expected.bytes) << what;
}

TEST(RoundTrip, ExportThenImportKeepsEverySoundRecord) {
  std::mt19937 random(2026);
  for (int n = 0; n < 300; ++n) {
    PlayerRecord r;
    for (auto& b : r.bytes) b = static_cast<std::uint8_t>(random());
    // Sound strings: lengths within capacity, no control characters.
    for (const Field& f : player_fields) {
      if (f.kind != FieldKind::text) continue;
      r.bytes[f.pos] = static_cast<std::uint8_t>(random() % (f.capacity + 1u));
      for (std::size_t i = 1; i <= f.capacity; ++i) {
        const auto c = static_cast<std::uint8_t>(random() % 224u + 32u);  // 32..255
        r.bytes[f.pos + i] = c == 127 ? ' ' : c;
      }
    }
    expect_round_trip(r, "record " + std::to_string(n));
  }
}

// Records of any bytes at all, lengths and characters too, with the bytes
// that end a line or the file made common in the strings.
TEST(RoundTrip, ExportThenImportOfAnyRecordChangesOnlyByTheCutAndTheClamps) {
  std::mt19937 random(1616);
  const std::uint8_t breakers[] = {'\n', '\r', 0x1a, 0, ' ', '\t', 0x1b};
  for (int n = 0; n < 2000; ++n) {
    PlayerRecord r;
    for (auto& b : r.bytes) b = static_cast<std::uint8_t>(random());
    for (const Field& f : player_fields) {
      if (f.kind != FieldKind::text) continue;
      for (std::size_t i = 1; i <= f.capacity; ++i) {
        if (random() % 4 == 0) r.bytes[f.pos + i] = breakers[random() % std::size(breakers)];
      }
    }
    expect_round_trip(r, "record " + std::to_string(n));
    if (HasFatalFailure()) return;
  }
}

// A string that holds a line of its own, or the end of the file, after its
// first characters: the export writes those first characters as its line's
// value and nothing more, so its 46 lines stay 46, and the import of the
// unchanged export sets nothing that the record does not hold.
TEST(RoundTrip, NoStringForgesALine) {
  const std::string forged[] = {
      "Axe\nHitMax 32000", "Axe\r\nHitMax 1", "Axe\rHitMax 1",  "Axe\x1aHitMax 1",
      "\nGems 7",          "Ax\n\nLevel 99",  "Axe \nKids 3\n", "\r\x1a",
  };
  for (const Field& f : player_fields) {
    if (f.kind != FieldKind::text) continue;
    for (const std::string& chars : forged) {
      const std::string what = std::string(f.key) + " '" + chars + "'";
      PlayerRecord r = patterned_record(4);
      const std::size_t n = std::min<std::size_t>(chars.size(), f.capacity);
      set_text(r, f.key, static_cast<std::uint8_t>(n), chars.substr(0, n));
      const std::string text = format_text_form(4, r);
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 46) << what;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 46) << what;
      EXPECT_EQ(text.find('\x1a'), std::string::npos) << what;
      const std::string cut = chars.substr(0, std::min(n, chars.find_first_of("\r\n\x1a")));
      const std::string line = std::string(f.key) + " " + cut + std::string(f.export_tail) + "\r\n";
      EXPECT_NE(text.find("\r\n" + line), std::string::npos) << what;
      expect_round_trip(r, what);
    }
  }
}

}  // namespace
