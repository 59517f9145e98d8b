/*
 * Checks, with tables, the steps that take a value's text into a record field: trimming, reading a
 * number, storing its low bytes, clamping it, and storing a text behind its length byte. Fields
 * are filled with 0xAA and given spare bytes around them, so that a store which goes too far or
 * leaves bytes unwritten shows. The clamps are tested both alone and behind the number path that
 * feeds them.
 */
#include "text/convert.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "record/player_record.h"

namespace {

TEST(Trim, RemovesOnlyTrailingLineEndsAndSpaces) {
  const struct {
    std::string text, trimmed;
  } cases[] = {
      {"", ""},
      {"Bob", "Bob"},
      {"Bob  ", "Bob"},
      {"Bob\r\n", "Bob"},
      {"Bob \r \n ", "Bob"},
      {" \r\n \n", ""},
      {"Bob\t", "Bob\t"},         // a tab stays
      {"  Bob", "  Bob"},         // nothing at the start goes
      {"\tBob \t ", "\tBob \t"},  // only the run after the last other character
  };
  for (const auto& c : cases) {
    std::string_view text = c.text;
    trim(text);
    EXPECT_EQ(text, c.trimmed) << "for \"" << c.text << "\"";
    // The view must still begin where the text does: trim() shortens it from the end and makes no
    // copy.
    EXPECT_EQ(text.data(), c.text.data());
  }
}

// Reading skips leading white space, takes one sign at most and stops at the first character that
// is no digit; no digits give 0. Too large a number wraps modulo 2^32 rather than stopping at a
// limit: 3000000000 - 4294967296 = -1294967296.
TEST(NumericConversion, ReadsLikeDosAtol) {
  const struct {
    std::string text;
    std::int32_t value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"  +42 and more", 42},
      {"\t\n\v\f\r 7", 7},
      {"-17", -17},
      {"+-5", 0},
      {"-+5", 0},
      {"- 5", 0},
      {"0x1F", 0},
      {"1e5", 1},
      {"1,000", 1},
      {"007", 7},
      {"12 34", 12},
      {"", 0},
      {"   ", 0},
      {"abc", 0},
      {"\xA0"
       "5",
       0},  // bytes above 127 are no white space
      {"2147483647", 2147483647},
      {"2147483648", -2147483647 - 1},
      {"3000000000", -1294967296},
      {"4294967296", 0},
      {"4294967297", 1},
      {"-2147483648", -2147483647 - 1},
      {"-4294967295", 1},
      {"99999999999999999999", static_cast<std::int32_t>(1661992959u)},  // 10^20-1 mod 2^32
  };
  for (const auto& c : cases) EXPECT_EQ(to_int32(c.text), c.value) << "for \"" << c.text << "\"";
}

// A value text through the numeric path into a field of `width` bytes,
// then the field's clamp, as the import does it.
std::int64_t store_and_clamp(const std::string& text, std::size_t width, bool clamp,
                             std::int64_t* stored) {
  // One guard byte stands before the field and at least one behind it: with the widest field, 4
  // bytes, the last guard is at index 5.
  std::array<std::uint8_t, 6> field{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  store_le(field.data() + 1, width, static_cast<std::uint32_t>(to_int32(text)));
  EXPECT_EQ(field[0], 0xAA);
  EXPECT_EQ(field[1 + width], 0xAA) << "store went beyond the field";
  auto read = [&] {
    const std::uint32_t raw = load_le(field.data() + 1, width);
    // load_le() gives the bytes as an unsigned number; the cast to the field's own width brings
    // back the sign, so that 65486 in two bytes reads as -50.
    return width == 1   ? std::int64_t{static_cast<std::int8_t>(raw)}
           : width == 2 ? std::int64_t{static_cast<std::int16_t>(raw)}
                        : std::int64_t{static_cast<std::int32_t>(raw)};
  };
  *stored = read();
  // One-byte fields have no clamp, which is why 300 stays at its low byte, 44, and -1 stays -1.
  if (clamp && width == 2) clamp_int16(field.data() + 1);
  if (clamp && width == 4) clamp_int32(field.data() + 1);
  return read();
}

// The clamp sees what was stored, not what was typed. 70000 loses 65536 and becomes 4464, which
// passes; 40000 becomes -25536, which is below -50 and turns into 32000. Likewise 65486 passes as
// -50, while 65485 is -51 and is replaced.
TEST(NumericConversion, StoresLowBitsThenClamps) {
  const struct {
    std::string text;
    std::size_t width;
    std::int64_t stored, clamped;
  } cases[] = {
      {"70000", 2, 4464, 4464},
      {"40000", 2, -25536, 32000},
      {"-60", 2, -60, 32000},
      {"-50", 2, -50, -50},
      {"-51", 2, -51, 32000},
      {"65486", 2, -50, -50},
      {"65485", 2, -51, 32000},
      {"32768", 2, -32768, 32000},
      {"65535", 2, -1, -1},
      {"32767", 2, 32767, 32767},
      {"3000000000", 4, -1294967296, 2000000000},
      {"2147483647", 4, 2147483647, 2147483647},
      {"2147483648", 4, -2147483647 - 1, 2000000000},
      {"4294967296", 4, 0, 0},
      {"-1", 4, -1, 2000000000},
      {"300", 1, 44, 44},
      {"-1", 1, -1, -1},
      {"257", 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " into " + std::to_string(c.width) + " bytes");
    std::int64_t stored = 0;
    EXPECT_EQ(store_and_clamp(c.text, c.width, true, &stored), c.clamped);
    EXPECT_EQ(stored, c.stored);
  }
}

TEST(Clamps, Int16KeepsMinus50UpAndReplacesBelow) {
  // The counter is wider than the field: a 16-bit one could never go past 32767 and end the loop.
  for (std::int32_t v = -32768; v <= 32767; ++v) {
    std::uint8_t field[2];
    store_le(field, 2, static_cast<std::uint32_t>(v));
    clamp_int16(field);
    ASSERT_EQ(static_cast<std::int16_t>(load_le(field, 2)), v < -50 ? 32000 : v) << v;
  }
}

TEST(Clamps, Int32ReplacesEveryNegativeValue) {
  // Both ends of the range and the values around zero; 2147483647 lies above the replacement value
  // and still has to stay.
  const std::int64_t values[] = {-2147483648LL, -1000000, -1, 0, 1, 2000000000, 2147483647};
  for (const std::int64_t v : values) {
    std::uint8_t field[4];
    store_le(field, 4, static_cast<std::uint32_t>(v));
    clamp_int32(field);
    EXPECT_EQ(static_cast<std::int32_t>(load_le(field, 4)), v < 0 ? 2000000000 : v) << v;
  }
}

// The length byte counts what was stored, not what was given: 21 characters into 20 bytes give the
// length 20. A shorter text is followed by zeros up to the capacity.
TEST(LengthPrefixedText, FillsLengthByteAndExactlyCapacityBytes) {
  const struct {
    std::string text;
    std::size_t capacity;
    std::uint8_t length;
    std::string chars;  // all `capacity` bytes
  } cases[] = {
      {"Bob", 20, 3, std::string("Bob") + std::string(17, '\0')},
      {"", 20, 0, std::string(20, '\0')},
      {std::string(21, 'x'), 20, 20, std::string(20, 'x')},
      {std::string(20, 'y'), 20, 20, std::string(20, 'y')},
      {"abcdef", 5, 5, "abcde"},
      {"  lead", 5, 5, "  lea"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Room for the length byte, the largest capacity of 20 and a guard byte behind them.
    std::array<std::uint8_t, 24> field;
    field.fill(0xAA);
    store_length_prefixed(c.text, field.data(), c.capacity);
    EXPECT_EQ(field[0], c.length);
    // Built with an explicit length, as the padding zeros would end a C string early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&field[1]), c.capacity), c.chars);
    EXPECT_EQ(field[1 + c.capacity], 0xAA) << "wrote beyond the field";
  }
}

}  // namespace
