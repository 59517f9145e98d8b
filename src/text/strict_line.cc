/*
 * Checks one line of the text against what the import would make of it and words the first
 * mismatch found, an empty string meaning none. The key runs from the first non-space to the next
 * space; once it names a field that is read back, the value is judged by kind, texts here and
 * numbers in number_fault. Messages about a changed number quote what storing and exporting it
 * really gives.
 */
#include "text/strict_line.h"

#include <cstdint>

#include "record/player_record.h"
#include "text/convert.h"
#include "text/field_value.h"
#include "util/ascii.h"
#include "util/decimal.h"

namespace {

// What the import would store for `value`, as the export would write it.
std::string stored(const Field& f, std::string_view value) {
  PlayerRecord scratch;
  store_value(f, value, scratch);
  return export_value(f, scratch);
}

std::string number_fault(const Field& f, std::string_view value) {
  const std::string key(f.key);
  const SignedDigits number = read_signed_digits(value, 999'999'999'999);  // beyond: too big
  const std::string quoted = "'" + std::string(value) + "'";
  // Tested before the end position, so that "abc" is called no number, while "12x", which stops at
  // 2 of 3 characters, is told as cut short.
  if (number.digits == 0) return key + ": " + quoted + " is not a number";
  if (number.end != value.size()) {
    return key + ": " + quoted + " has characters after the number; it would be read as " +
           stored(f, value);
  }
  const KeptRange range = kept_range(f);
  if (number.value < range.low || number.value > range.high) {
    return key + ": " + std::string(value) + " would be stored as " + stored(f, value) +
           "; the field keeps " + std::to_string(range.low) + " to " + std::to_string(range.high);
  }
  return "";
}

}  // namespace

std::string strict_fault(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && line[start] == ' ') ++start;
  const std::string_view rest = line.substr(start);
  if (rest.empty()) return "";
  const std::size_t space = rest.find(' ');
  const std::string_view key = rest.substr(0, space);
  const Field* field = find_field(key);
  if (field == nullptr) {
    // With a tab for the space, "Level\t5" is all key and fails the look-up; the part before the
    // tab shows what was meant.
    const std::size_t tab = key.find('\t');
    if (tab != std::string_view::npos &&
        (find_field(key.substr(0, tab)) != nullptr ||
         ascii::equal_ignoring_case(key.substr(0, tab), "Account"))) {
      return std::string(key.substr(0, tab)) + ": a tab between key and value; use one space";
    }
    if (ascii::equal_ignoring_case(key, "Account")) return "";
    return "unknown key '" + std::string(key) + "'";
  }
  if (!field->read_back) return "";
  const std::string name(field->key);
  std::string_view value =
      space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  if (value.starts_with(' ')) return name + ": more than one space between key and value";
  if (value.starts_with('\t')) return name + ": a tab between key and value; use one space";
  // Taken before the trim, to notice dropped spaces. Only texts compare it: spaces after a number
  // pass.
  const std::size_t written = value.size();
  trim(value);
  if (field->kind == FieldKind::text) {
    // "Name" alone is a fault, but "Name " passes as an empty text.
    if (space == std::string_view::npos) return name + ": no value";
    if (value.size() != written)
      return name + ": the spaces at the end of the value would be dropped";
    if (value.size() > field->capacity) {
      return name + ": " + std::to_string(value.size()) + " characters, but the field holds " +
             std::to_string(field->capacity);
    }
    return "";
  }
  if (value.empty()) return name + ": no value";
  return number_fault(*field, value);
}
