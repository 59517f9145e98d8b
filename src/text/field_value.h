// A field's value as text. A number as the export, the list and --get
// write it: decimal, a minus sign for a negative value, nothing else. Any
// field as the export writes it, which the strict import's messages, the
// dry run's changes and the match of a name show too. Inline: the export
// and the list write it once a field, in their hottest loops.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "record/player_record.h"
#include "text/dos_text.h"

inline void append_number(std::string& out, std::int64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// Appends the value of number field `f` of `record`; nothing for a text.
inline void append_number_value(std::string& out, const Field& f, const PlayerRecord& record) {
  if (f.kind != FieldKind::text) append_number(out, number_value(f, record));
}

// Appends the value of field `f` of `record` as the export writes it.
inline void append_export_value(std::string& out, const Field& f, const PlayerRecord& record) {
  if (f.kind != FieldKind::text) return append_number_value(out, f, record);
  // The length byte counts the characters, but never beyond the field, and
  // a byte that would end the value or its line ends them early: no string
  // starts a line of its own or ends the file.
  const std::uint8_t* p = record.bytes.data() + f.pos;
  const std::size_t n = std::min<std::size_t>(p[0], f.capacity);
  out.append(line_text({reinterpret_cast<const char*>(p + 1), n}));
}

// The value of field `f` as the export writes it.
inline std::string export_value(const Field& f, const PlayerRecord& record) {
  std::string out;
  append_export_value(out, f, record);
  return out;
}
