// The conditions of --where and --require: what each reads, what it
// refuses, and which records meet it, as tables.

#include "text/condition.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "files/accounts.h"
#include "support/records.h"

namespace {

using testing_support::patterned_record;

// A record whose Name, Level (-5), GoldInBank and Special are set.
PlayerRecord record(const std::string& name, std::int64_t gold) {
  PlayerRecord r = patterned_record(4);
  const Field& n = field_named("Name");
  // The text field is a length byte followed by `capacity` bytes. All of these are zeroed before
  // the copy, so that nothing of the pattern is left behind a short name; the name itself must
  // fit, as the copy has no bound of its own.
  r.bytes[n.pos] = static_cast<std::uint8_t>(name.size());
  std::fill_n(r.bytes.begin() + n.pos + 1, n.capacity, 0);
  std::copy(name.begin(), name.end(), r.bytes.begin() + n.pos + 1);
  // The cast keeps the low 16 bits, so -5 is stored as 65531; the cases on Level then show that
  // the field is read back with its sign.
  store_le(&r.bytes[field_named("Level").pos], 2, static_cast<std::uint16_t>(-5));
  store_le(&r.bytes[field_named("GoldInBank").pos], 4, static_cast<std::uint32_t>(gold));
  // 200 has the top bit of its byte set: read as a signed byte it would be -56, and the case
  // "Special=200" would fail.
  r.bytes[field_named("Special").pos] = 200;
  return r;
}

// The whole message is compared, since it is what the user gets to see. Some cases show where the
// text is split: "Level==5" has the operator = and the value "=5", while "Level=>5" is refused for
// its operator before any value is looked at.
TEST(Condition, RefusesWhatIsNoCondition) {
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "must be Key OP value, OP one of = != < <= > >= ~"},
      {">5", "must be Key OP value, OP one of = != < <= > >= ~"},
      {"Level", "no operator after the key: one of = != < <= > >= ~"},
      {"Level=>5", "'=>' is no operator; did you mean '>='?"},
      {"Level=<5", "'=<' is no operator; did you mean '<='?"},
      {"Level=\n5", "'\\n5' is not a whole number of at most 18 digits"},
      {"Gold>5", "unknown key; did you mean GoldInHand or GoldInBank?"},
      {"Level=0000000000000000000005x",
       "'0000000000000000000005x' is not a whole number of at most 18 digits"},
      {"Level==5", "'=5' is not a whole number of at most 18 digits"},
      {"Level 5", "no operator after the key: one of = != < <= > >= ~"},
      {"Levle>5", "unknown key; did you mean Level?"},
      {"Zzyzx=1", "unknown key"},
      {"Level=", "'' is not a whole number of at most 18 digits"},
      {"Level= 5", "' 5' is not a whole number of at most 18 digits"},
      {"Level=5 ", "'5 ' is not a whole number of at most 18 digits"},
      {"Level=1234567890123456789",
       "'1234567890123456789' is not a whole number of at most 18 digits"},
      {"Level~5", "Level is a number: ~ is for texts"},
      {"Name<Bob", "Name is a text: compare it with =, != or ~"},
      {"Name>=Bob", "Name is a text: compare it with =, != or ~"},
  };
  for (const auto& c : cases) {
    // A new string for each case, so that a message left by the case before cannot pass for this
    // one's.
    std::string why;
    EXPECT_FALSE(parse_condition(c.text, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

// Each condition is held against both records, which share Level and Special and differ in Name
// and GoldInBank. Bob's gold is the largest 32-bit value, and the bounds of 99999999999 lie
// outside 32 bits: cut to that width they would compare wrongly. An empty value after ~ is
// contained in every text, even the empty one.
TEST(Condition, RecordsThatMeetIt) {
  const PlayerRecord bob = record("Bob \x84rger", 2147483647);
  const PlayerRecord empty = record("", 0);
  const struct {
    std::string text;
    bool bob, empty;
  } cases[] = {
      {"Level=-5", true, true},
      {"Level!=-5", false, false},
      {"Level<-4", true, true},
      {"Level<-5", false, false},
      {"Level<=-5", true, true},
      {"Level>-6", true, true},
      {"Level>=-5", true, true},
      {"Level>=+0", false, false},
      {"Special=200", true, true},  // an unsigned byte compares as its value
      {"Special>-1", true, true},
      {"GoldInBank>2147483646", true, false},
      {"goldinbank<1", false, true},
      {"GoldInBank<99999999999", true, true},
      {"GoldInBank>-99999999999", true, true},
      {"Name=Bob \x84rger", true, false},
      {"Name=bob \x84rger", false, false},  // = compares byte for byte
      {"Name!=Bob \x84rger", false, true},
      {"Name=", false, true},
      {"Name~", true, true},
      {"Name~bob", true, false},
      {"Name~B\x8eR", false, false},
      {"Name~\x8eRGER", true, false},  // in either case of the CP437 letters
      {"Name~OB \x84", true, false},
      {"Name~Bob \x84rger!", false, false},
      {"Name~\x84rger=x", false, false},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto condition = parse_condition(c.text, &why);
    // Stops the test here, because the lines below dereference the condition.
    ASSERT_TRUE(condition) << c.text << ": " << why;
    EXPECT_EQ(condition_holds(*condition, bob, same_name), c.bob) << c.text;
    EXPECT_EQ(condition_holds(*condition, empty, same_name), c.empty) << c.text;
  }
}

// A record whose HitPoints, HitMax, Name and WeaponName are set.
PlayerRecord fighter(std::int64_t hit_points, std::int64_t hit_max, const std::string& name,
                     const std::string& weapon) {
  PlayerRecord r = patterned_record(6);
  // Negative values go in as their low 16 bits: -50 is stored as 65486.
  store_le(&r.bytes[field_named("HitPoints").pos], 2, static_cast<std::uint16_t>(hit_points));
  store_le(&r.bytes[field_named("HitMax").pos], 2, static_cast<std::uint16_t>(hit_max));
  // Both pairs have the type pair<const char*, std::string>, which lets the braced list be
  // deduced; each text is then written with the position and capacity of its own field.
  for (const auto& [key, text] : {std::pair{"Name", name}, std::pair{"WeaponName", weapon}}) {
    const Field& f = field_named(key);
    r.bytes[f.pos] = static_cast<std::uint8_t>(text.size());
    std::fill_n(r.bytes.begin() + f.pos + 1, f.capacity, 0);
    std::copy(text.begin(), text.end(), r.bytes.begin() + f.pos + 1);
  }
  return r;
}

// The three records make the operators differ: 5 is below 20, 20 equals 20, and -50 is just below
// -49. The texts of `negative` are themselves braces, so they tell a literal "{HitMax}" from a
// reference to the field. In `whole` the weapon's name is found in the name only when case is
// ignored, and never the other way round, as the longer text cannot lie within the shorter.
TEST(Condition, AFieldAgainstAnotherOfTheSameRecord) {
  const PlayerRecord hurt = fighter(5, 20, "Sword", "Sword");
  const PlayerRecord whole = fighter(20, 20, "Bob \x84rger", "\x8eRGER");
  const PlayerRecord negative = fighter(-50, -49, "{HitMax}", "{");
  const struct {
    std::string text;
    bool hurt, whole, negative;
  } cases[] = {
      {"HitPoints<{HitMax}", true, false, true},
      {"HitPoints<={HitMax}", true, true, true},
      {"HitPoints={HitMax}", false, true, false},
      {"HitPoints!={hitmax}", true, false, true},  // a key in any case
      {"HitMax>{HitPoints}", true, false, true},
      {"HitMax>={HitPoints}", true, true, true},
      {"HitPoints={HitPoints}", true, true, true},
      {"Name={WeaponName}", true, false, false},
      {"Name!={WeaponName}", false, true, true},
      {"Name~{WeaponName}", true, true, true},  // in either case of the CP437 letters
      {"WeaponName~{Name}", true, false, false},
      {"Name=\\{HitMax}", false, false, true},  // \{ is a brace
      {"Name~\\{", false, false, true},
      {"WeaponName={", false, false, true},        // a brace alone is itself
      {"Name=\\\\{HitMax}", false, false, false},  // \\ stays for the command line's escapes
  };
  for (const auto& c : cases) {
    std::string why;
    const auto condition = parse_condition(c.text, &why);
    ASSERT_TRUE(condition) << c.text << ": " << why;
    EXPECT_EQ(condition_holds(*condition, hurt, same_name), c.hurt) << c.text;
    EXPECT_EQ(condition_holds(*condition, whole, same_name), c.whole) << c.text;
    EXPECT_EQ(condition_holds(*condition, negative, same_name), c.negative) << c.text;
  }
}

// The key in braces is looked up and its kind compared while the condition is parsed, before there
// is any record. An operator that does not suit the left field is refused in the same words as
// with a plain value. Without its closing brace "{HitMax" is no reference but an ordinary value,
// and so fails as a number.
TEST(Condition, RefusesAReferenceThatDoesNotCompare) {
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"HitPoints<{Name}",
       "HitPoints is a number and Name a text: a field is compared with one of its kind"},
      {"Name={Level}",
       "Name is a text and Level a number: a field is compared with one of its kind"},
      {"HitPoints<{HitMx}", "{HitMx}: unknown key; did you mean HitMax?"},
      {"HitPoints<{}", "{}: unknown key"},
      {"Name~{Zzyzx}", "{Zzyzx}: unknown key"},
      {"Name<{WeaponName}", "Name is a text: compare it with =, != or ~"},
      {"Level~{HitMax}", "Level is a number: ~ is for texts"},
      {"Level<{HitMax", "'{HitMax' is not a whole number of at most 18 digits"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(parse_condition(c.text, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

}  // namespace
