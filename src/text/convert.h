// Conversions of one value text into a record field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "record/player_record.h"

// Drops carriage returns, line feeds and spaces from the end of the text.
void trim(std::string_view& text);

// Decimal text to a 32-bit number as DOS's atol reads it: leading white
// space, one optional sign, digits up to the first other character, wrapping
// modulo 2^32; 0 when no digit follows. No overflow test, no saturation.
std::int32_t to_int32(std::string_view text);

// Stores `text` as the length-prefixed field at `field`: its length byte
// gets the number of characters taken (at most `capacity`), and exactly
// `capacity` bytes follow it: the text's first characters, then zero bytes.
void store_length_prefixed(std::string_view text, std::uint8_t* field, std::size_t capacity);

// The import's clamps: a 16-bit field below -50 becomes 32000, a negative
// 32-bit field 2000000000.
void clamp_int16(std::uint8_t* field);
void clamp_int32(std::uint8_t* field);

// Stores `value` in field `f` of `record` as the import stores the value of
// a "Key value" line: a text as store_length_prefixed() fills the field; a number as
// to_int32() reads it, cut to the field's width, then held by the field's
// clamp.
void store_value(const Field& f, std::string_view value, PlayerRecord& record);

// The values that number field `f` keeps as they are stored: those of its
// width, and not below its clamp's limit.
struct KeptRange {
  std::int64_t low;
  std::int64_t high;
};
KeptRange kept_range(const Field& f);
