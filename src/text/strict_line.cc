#include "text/strict_line.h"

#include <cstdint>

#include "record/player_record.h"
#include "text/convert.h"
#include "text/hero_form.h"
#include "util/ascii.h"
#include "util/decimal.h"

namespace {

struct Range {
  std::int64_t low;
  std::int64_t high;
};

// The values that a number field keeps as they are: within its width, and
// above its clamp's limit.
Range kept(const Field& f) {
  switch (f.kind) {
    case FieldKind::s8:
      return {-128, 127};
    case FieldKind::u8:
      return {0, 255};
    case FieldKind::s16:
      return {f.clamp == Clamp::int16 ? -50 : -32768, 32767};
    case FieldKind::u16:
      return {0, 65535};
    case FieldKind::s32:
      return {f.clamp == Clamp::int32 ? 0 : -2147483648LL, 2147483647};
    case FieldKind::text:
      break;
  }
  return {0, 0};
}

// What the import would store for `value`, as the export would write it.
std::string stored(const Field& f, std::string_view value) {
  player_record scratch;
  std::uint8_t* p = scratch.bytes.data() + f.pos;
  store_le(p, f.width(), static_cast<std::uint32_t>(to_int32(value)));
  if (f.clamp == Clamp::int16) check_for_int_overflow(p);
  if (f.clamp == Clamp::int32) check_for_long_overflow(p);
  return export_value(f, scratch);
}

std::string number_fault(const Field& f, std::string_view value) {
  const std::string key(f.key);
  const SignedDigits number = read_signed_digits(value, 999'999'999'999);  // beyond: too big
  const std::string quoted = "'" + std::string(value) + "'";
  if (number.digits == 0) return key + ": " + quoted + " is not a number";
  if (number.end != value.size()) {
    return key + ": " + quoted + " has characters after the number; it would be read as " +
           stored(f, value);
  }
  const Range range = kept(f);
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
  const std::size_t written = value.size();
  trim(value);
  if (field->kind == FieldKind::text) {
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
