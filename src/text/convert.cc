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
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::uint8_t* cnvrtC2LPasc(std::string_view text, std::uint8_t* length, std::uint8_t* chars,
                           std::int16_t capacity) {
  const std::size_t room = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
  const std::size_t n = std::min(text.size(), room);
  *length = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(chars, text.data(), n);
  std::memset(chars + n, 0, room - n);
  return chars;
}

std::int16_t check_for_int_overflow(std::uint8_t* field) {
  if (static_cast<std::int16_t>(load_le(field, 2)) >= -50) return 0;
  store_le(field, 2, 32000);
  return 1;
}

std::int16_t check_for_long_overflow(std::uint8_t* field) {
  if (static_cast<std::int32_t>(load_le(field, 4)) >= 0) return 0;
  store_le(field, 4, 2000000000);
  return 1;
}

void store_value(const Field& f, std::string_view value, PlayerRecord& record) {
  std::uint8_t* p = record.bytes.data() + f.pos;
  if (f.kind == FieldKind::text) {
    cnvrtC2LPasc(value, p, p + 1, f.capacity);
    return;
  }
  store_le(p, f.width(), static_cast<std::uint32_t>(to_int32(value)));
  if (f.clamp == Clamp::int16) check_for_int_overflow(p);
  if (f.clamp == Clamp::int32) check_for_long_overflow(p);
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
  if (f.clamp == Clamp::int16) range.low = -50;
  if (f.clamp == Clamp::int32) range.low = 0;
  return range;
}
