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
