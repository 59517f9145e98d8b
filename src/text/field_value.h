// A number field's value as text, as the export, the list and --get write
// it: decimal, a minus sign for a negative value, nothing else. Inline: the
// export and the list write it once a field, in their hottest loops.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "record/player_record.h"

inline void append_number(std::string& out, std::int64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// Appends the value of number field `f` of `record`; nothing for a text.
inline void append_number_value(std::string& out, const Field& f, const player_record& record) {
  if (f.kind != FieldKind::text) append_number(out, number_value(f, record));
}
