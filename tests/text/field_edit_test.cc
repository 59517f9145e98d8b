// --set's edits and account names against what they must equal: Key=value
// stores exactly what the import stores for "Key value", += and -= hold
// to the field's range, and names match in either case of the CP437
// letters that have two.

#include "text/field_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/accounts.h"
#include "support/fixtures.h"
#include "text/text_form.h"

namespace {

using testing_support::patterned_record;

// The record after the import of one line into a patterned record.
PlayerRecord imported(const std::string& line) {
  // The reader hands out the line in its first call and reports zero bytes in each later one,
  // which ends the input. Nothing keeps a remainder, so a line has to fit into a single buffer.
  bool given = false;
  RecordPatch patch = import_lines(
      [&](std::span<char> buffer, std::size_t* got) {
        *got = given ? 0 : std::min(buffer.size(), line.size());
        if (!given) std::copy_n(line.data(), *got, buffer.data());
        given = true;
        return 0;
      },
      "line", false);
  // The seed must be the one that AssignStoresWhatTheImportStores gives its own record, because
  // that test compares all the bytes and not just the field's.
  PlayerRecord record = patterned_record(3);
  patch.apply_to(record);
  return record;
}

// Crosses each field that the import reads with each value, whether or not the value suits the
// field: "many" goes into numbers and "70000" into names. What counts is that both ways leave the
// same bytes, not that the value is a sensible one.
TEST(FieldEdit, AssignStoresWhatTheImportStores) {
  // Many of the numbers sit on either side of a limit: 32767 and 32768, 255 and 256, 65535 and
  // 65536, or -50 and -51 for the fields with a floor of -50. 99999999999 exceeds 32 bits, and
  // "Twenty-one characters" is one character more than Name holds.
  const std::vector<std::string> values = {"5",
                                           "-1",
                                           "+7",
                                           "  12",
                                           "12 ",
                                           "1e5",
                                           "many",
                                           "",
                                           "32767",
                                           "32768",
                                           "-50",
                                           "-51",
                                           "70000",
                                           "-32769",
                                           "2147483647",
                                           "2147483648",
                                           "-2147483648",
                                           "99999999999",
                                           "255",
                                           "256",
                                           "-129",
                                           "65535",
                                           "65536",
                                           "Bob",
                                           "Twenty-one characters",
                                           "A name that is longer than twenty characters",
                                           "\x8e\x94"};
  for (const Field& f : player_fields) {
    // A field that the import does not read back, such as RealName, has no import result to
    // compare with.
    if (!f.read_back) continue;
    for (const std::string& value : values) {
      SCOPED_TRACE(std::string(f.key) + "=" + value);
      std::string why;
      const auto edit = parse_edit(std::string(f.key) + "=" + value, &why);
      ASSERT_TRUE(edit) << why;
      PlayerRecord record = patterned_record(3);
      // An empty answer means nothing to report. With = that holds even for a value the field
      // can't take, since apply_edit stores it as the import would; objecting to it is left to
      // edit_fault, tested further down.
      EXPECT_EQ(apply_edit(*edit, record), "");
      EXPECT_EQ(record.bytes, imported(std::string(f.key) + " " + value + "\r\n").bytes);
    }
  }
}

TEST(FieldEdit, AddAndTakeAwayHoldToTheRange) {
  // The ranges differ by sign and size, and some are tighter than the storage: Kids stops at -50,
  // and GoldInBank starts at 0 although it ends at the largest signed 32-bit number.
  const struct {
    const char* key;
    std::int64_t low, high;
  } ranges[] = {
      {"Class", -128, 127},          {"OnNow", 0, 255},    {"WeaponNum", -32768, 32767},
      {"LastDay", 0, 65535},         {"Kids", -50, 32767}, {"GoldInBank", 0, 2147483647},
      {"Experience", 0, 2147483647},
  };
  for (const auto& r : ranges) {
    const Field& f = field_named(r.key);
    std::int64_t low = 0;
    std::int64_t high = 0;
    field_range(f, &low, &high);
    EXPECT_EQ(low, r.low) << r.key;
    EXPECT_EQ(high, r.high) << r.key;
    // From each end, a step inside, one beyond and the farthest n there is.
    const struct {
      std::int64_t start;
      // The number may carry its own sign, so += with -1 is a step down and is held at the low end
      // just as -=1 is.
      std::string edit;
      std::int64_t result;
      // True when the exact sum lies outside the range. The field then gets the nearer end, and
      // apply_edit returns a message in place of the empty string.
      bool beyond;
    } steps[] = {
        {r.high - 1, "+=1", r.high, false},
        {r.high, "+=1", r.high, true},
        {r.low + 1, "-=1", r.low, false},
        {r.low, "-=1", r.low, true},
        {r.low, "+=999999999999999999", r.high, true},
        {r.high, "-=999999999999999999", r.low, true},
        {r.low, "+=-1", r.low, true},
    };
    for (const auto& s : steps) {
      SCOPED_TRACE(std::string(r.key) + " " + std::to_string(s.start) + s.edit);
      std::string why;
      const auto edit = parse_edit(std::string(r.key) + s.edit, &why);
      ASSERT_TRUE(edit) << why;
      PlayerRecord record = patterned_record(1);
      // The cast turns a negative start into its two's complement: -128 becomes 0xFFFFFF80, of
      // which a field one byte wide takes 0x80.
      store_le(&record.bytes[f.pos], f.width(), static_cast<std::uint32_t>(s.start));
      // Copied after the start value is in place, so the two records can differ in this field
      // alone, and the comparison below also shows that no neighbouring byte was touched.
      PlayerRecord want = record;
      store_le(&want.bytes[f.pos], f.width(), static_cast<std::uint32_t>(s.result));
      EXPECT_EQ(apply_edit(*edit, record).empty(), !s.beyond);
      EXPECT_EQ(record.bytes, want.bytes);
    }
  }
}

// The exact product is cut toward zero and only then held to the range. Without its point,
// 999999999.999999 times 2147483647 comes to about 2.1e24, more than 64 bits hold, so that row
// would show up arithmetic that overflows.
TEST(FieldEdit, MultiplyIsExactAndRoundsTowardZero) {
  const struct {
    const char* key;
    std::int64_t start;
    // Kept as text so that it reaches parse_edit as typed: "007.50" times 3 is 22.5, stored as 22.
    std::string factor;
    std::int64_t result;
    bool beyond;
  } cases[] = {
      {"GoldInBank", 1000, "1.05", 1050, false},
      {"GoldInBank", 999, "1.05", 1048, false},  // 1048.95
      {"GoldInBank", 1, "0.999999", 0, false},
      {"GoldInBank", 2147483647, "1", 2147483647, false},
      {"GoldInBank", 2147483647, "0.5", 1073741823, false},
      {"GoldInBank", 2147483647, "1.000001", 2147483647, true},
      {"GoldInBank", 2147483647, "999999999.999999", 2147483647, true},
      {"GoldInBank", 1000, "-1", 0, true},
      {"GoldInBank", 1000, "0", 0, false},
      {"GoldInBank", 1000, "+2.", 1000, false},  // no number: parse refuses, see below
      {"Level", -7, "1.5", -10, false},          // -10.5 toward zero
      {"Level", -7, "-1.5", 10, false},
      {"Level", 7, "-1.5", -10, false},
      {"Level", 30000, "1.1", 32767, true},
      {"Level", -30000, "1.1", -32768, true},
      {"Gems", 3, "007.50", 22, false},
      {"Special", 200, "1.25", 250, false},
      {"Special", 200, "1.3", 255, true},
      {"Experience", 123456789, "3.141592", 387850860, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.start) + " *= " + c.factor);
    std::string why;
    const auto edit = parse_edit(std::string(c.key) + "*=" + c.factor, &why);
    // This row's result is not used. The loop has to go on before the edit is dereferenced,
    // because a refused edit holds no value.
    if (c.factor == "+2.") {
      EXPECT_FALSE(edit);
      continue;
    }
    ASSERT_TRUE(edit) << why;
    // A good factor is no fault even where the product will go beyond the range, as that depends
    // on the record's value and is known only to apply_edit.
    EXPECT_EQ(edit_fault(*edit), "");
    const Field& f = field_named(c.key);
    PlayerRecord record = patterned_record(2);
    store_le(&record.bytes[f.pos], f.width(), static_cast<std::uint32_t>(c.start));
    PlayerRecord want = record;
    store_le(&want.bytes[f.pos], f.width(), static_cast<std::uint32_t>(c.result));
    const std::string held = apply_edit(*edit, record);
    EXPECT_EQ(held.empty(), !c.beyond) << held;
    EXPECT_EQ(record.bytes, want.bytes);
  }
  // What the range's message says of a factor: as typed, less its padding.
  std::string why;
  PlayerRecord record = patterned_record(2);
  store_le(&record.bytes[field_named("Level").pos], 2, 30000);
  EXPECT_EQ(apply_edit(*parse_edit("Level*=01.100", &why), record),
            "Level 30000 * 1.1 is 33000, beyond the field's -32768 to 32767; it would be stored "
            "as 32767");
}

// Digits are needed on both sides of a point, and spaces are not trimmed. "1.0000001" fails with
// seven places and "1234567890" with ten digits.
TEST(FieldEdit, MultiplyRefusesWhatIsNoFactor) {
  const std::string why_factor =
      "FACTOR must be a decimal of at most 9 digits and 6 places, such as 1.05";
  for (const std::string factor : {"1.0000001", "1,05", "", ".5", "1.", "1e3", "0x10", "1.05 ",
                                   " 1.05", "--1", "1.0.5", "1234567890", "five", "1.5%"}) {
    std::string why;
    EXPECT_FALSE(parse_edit("GoldInBank*=" + factor, &why)) << factor;
    EXPECT_EQ(why, why_factor) << factor;
  }
  std::string why;
  // Nine digits and six places are exactly the limits, and still pass.
  EXPECT_TRUE(parse_edit("GoldInBank*=123456789.123456", &why)) << why;
  // parse_edit judges the factor but not the key, so both of these edits parse, and edit_fault
  // then finds what is wrong with the field.
  EXPECT_EQ(edit_fault(*parse_edit("Name*=2", &why)), "a text; only = and := set it");
  EXPECT_EQ(edit_fault(*parse_edit("GoldInBnak*=2", &why)),
            "unknown key; did you mean GoldInBank?");
}

// edit_fault sees the edit and no record, so it can report only what holds for every account. It
// is stricter than apply_edit: "Gems=1e5" is a fault here, though the first test applies the same
// value without a message.
TEST(FieldEdit, FaultsFoundBeforeAnyRecord) {
  const struct {
    std::string edit;
    // Empty when there is no fault. Leading zeros don't count toward the range, and 257 for
    // PlayerDead is refused rather than cut to its low byte, 1. For := both keys must exist and be
    // of one kind, text or number.
    std::string fault;
  } cases[] = {
      {"Gold=5", "unknown key; did you mean GoldInHand or GoldInBank?"},
      {"Zzyzx=5", "unknown key"},
      {"Gems=0000000000000000000007", ""},
      {"GoldInBnak+=1000", "unknown key; did you mean GoldInBank?"},
      {"RealName=x", ""},
      {"RealName=" + std::string(51, 'x'), "51 characters, but the field holds 50"},
      {"Name+=1", "a text; only = and := set it"},
      {"Name=Twenty-one characters", "21 characters, but the field holds 20"},
      {"Name=Twenty characters!!!", ""},
      {"Name=  Bob", ""},
      {"Name=", ""},
      {"Name=Bob ", "ends in a space, which a text field does not keep"},
      {"Name=a\nb", "holds a control byte, 0x0A"},
      {"Name=a\x7f", "holds a control byte, 0x7F"},
      {"Name=\x1b[1m", "holds a control byte, 0x1B"},
      {"Name=\x8e\xfe", ""},
      {"Gems=1e5", "characters after the number"},
      {"Gems=12abc", "characters after the number"},
      {"Gems=5 ", "characters after the number"},
      {"Gems= 5", "not a number"},
      {"Gems=", "not a number"},
      {"Gems=+5", ""},
      {"GoldInBank=-1", "beyond the field's range, 0 to 2147483647"},
      {"GoldInBank=2147483647", ""},
      {"GoldInBank=2147483648", "beyond the field's range, 0 to 2147483647"},
      {"GoldInBank=1234567890123456789012", "beyond the field's range, 0 to 2147483647"},
      {"Level=70000", "beyond the field's range, -32768 to 32767"},
      {"HitPoints=-51", "beyond the field's range, -50 to 32767"},
      {"HitPoints=-50", ""},
      {"PlayerDead=257", "beyond the field's range, -128 to 127"},
      {"Special=200", ""},
      {"LastDay=65535", ""},
      {"gems=5", ""},
      {"Kids+=3", ""},
      {"HitPoints:=HitMax", ""},
      {"Name:=WeaponName", ""},
      {"Name:=HitMax", "a text takes no number"},
      {"HitPoints:=Name", "a number takes no text"},
      {"HitPoints:=HitMux", "unknown key after ':='; did you mean HitMax?"},
      {"HitPionts:=HitMax", "unknown key; did you mean HitPoints?"},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto edit = parse_edit(c.edit, &why);
    // Even an edit with an unknown key has to parse, so each fault in the table comes from
    // edit_fault.
    ASSERT_TRUE(edit) << c.edit << ": " << why;
    EXPECT_EQ(edit_fault(*edit), c.fault) << c.edit;
  }
}

TEST(Accounts, NamesMatchInEitherCaseOfTheLettersThatHaveTwo) {
  const std::string pairs[][2] = {
      {"bob", "BOB"},   {"\x84", "\x8e"}, {"\x81", "\x9a"}, {"\x94", "\x99"}, {"\x87", "\x80"},
      {"\x82", "\x90"}, {"\x86", "\x8f"}, {"\x91", "\x92"}, {"\xa4", "\xa5"}, {"M\x84x", "m\x8eX"},
  };
  // Checked both ways round, since a match must not depend on which name is the typed one.
  for (const auto& [a, b] : pairs) {
    EXPECT_TRUE(same_name(a, b)) << a << " " << b;
    EXPECT_TRUE(same_name(b, a)) << a << " " << b;
  }
  // CP437 has no capital for 0x85, an a with a grave accent, so it matches neither form of the a
  // with two dots. The sharp s, 0xE1, is not spelled out as "ss", and a name's beginning is not
  // enough.
  const std::string apart[][2] = {
      {"a", "\x84"}, {"\x85", "\x8e"}, {"\x84", "\x85"}, {"bob", "bo"}, {"", "a"}, {"\xe1", "ss"},
  };
  for (const auto& [a, b] : apart) EXPECT_FALSE(same_name(a, b)) << a << " " << b;
}

}  // namespace
