/*
 * Turns one value text into record bytes and tells which numbers survive that unchanged.
 * store_value() takes the text or the number path by the field's kind; a number is parsed, cut to
 * the field's width and only then clamped. kept_range() mirrors those steps, so a new kind or
 * clamp needs a change in both.
 */
#include "text/convert.h"

#include <algorithm>
#include <cstring>

#include "record/player_record.h"
#include "util/ascii.h"

void trim(std::string_view& text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
}

std::int32_t to_int32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && ascii::is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t value = 0;  // unsigned, so that wrapping is defined
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  // Negating modulo 2^32 yields -2147483648 too, though its magnitude exceeds the largest int32.
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

void store_length_prefixed(std::string_view text, std::uint8_t* field, std::size_t capacity) {
  const std::size_t n = std::min(text.size(), capacity);
  field[0] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(field + 1, text.data(), n);
  // Clears what a longer earlier text left behind, so equal texts give equal bytes.
  std::memset(field + 1 + n, 0, capacity - n);
}

void clamp_int16(std::uint8_t* field) {
  if (static_cast<std::int16_t>(load_le(field, 2)) < -50) store_le(field, 2, 32000);
}

void clamp_int32(std::uint8_t* field) {
  if (static_cast<std::int32_t>(load_le(field, 4)) < 0) store_le(field, 4, 2000000000);
}

void store_value(const Field& f, std::string_view value, PlayerRecord& record) {
  std::uint8_t* p = record.bytes.data() + f.pos;
  if (f.kind == FieldKind::text) {
    store_length_prefixed(value, p, f.capacity);
    return;
  }
  // With an s16 field clamped as int16, 40000 is stored as -25536 and becomes 32000, while 65500
  // is stored as -36 and stays.
  store_le(p, f.width(), static_cast<std::uint32_t>(to_int32(value)));
  if (f.clamp == Clamp::int16) clamp_int16(p);
  if (f.clamp == Clamp::int32) clamp_int32(p);
}

KeptRange kept_range(const Field& f) {
  KeptRange range{-2147483648LL, 2147483647};
  switch (f.kind) {
    case FieldKind::s8:
      range = {-128, 127};
      break;
    case FieldKind::u8:
      range = {0, 255};
      break;
    case FieldKind::s16:
      range = {-32768, 32767};
      break;
    case FieldKind::u16:
      range = {0, 65535};
      break;
    case FieldKind::s32:
    case FieldKind::text:
      break;
  }
  // Only the lower limit moves, since the clamps leave high values alone.
  if (f.clamp == Clamp::int16) range.low = -50;
  if (f.clamp == Clamp::int32) range.low = 0;
  return range;
}
