// One condition of --where and --require: "Key OP value" in one word, OP
// one of = != < <= > >= and, for a text, ~ (holds the value, ignoring
// case), tested on a record. A value {Other} is the field Other of the
// same record; \{ in a text value is a brace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/player_record.h"

struct Condition {
  enum class Op { equal, not_equal, less, less_equal, greater, greater_equal, contains };
  std::string text;  // the condition as given, for messages
  const Field* field = nullptr;
  Op op = Op::equal;
  std::int64_t number = 0;       // a number field's value to compare with
  std::string value;             // a text field's, CP437 bytes
  const Field* other = nullptr;  // {Other}: the field compared with, of the same kind
};

// The condition `text` holds, or nothing and *why set: no key or an
// unknown one, no operator, a number field's value that is not a whole
// number, an operator that does not compare its field's kind, a {Other}
// that names no field or one of the other kind.
std::optional<Condition> parse_condition(std::string_view text, std::string* why);

// Whether two texts are equal ignoring case, as names are matched.
using SameText = bool (*)(std::string_view, std::string_view);

// Whether `record` meets the condition. A text field's value is the text
// the export writes; = and != compare it byte for byte, ~ finds the value
// in it as `same` compares texts; numbers compare as numbers. {Other}'s
// value is taken from the record the same way.
bool condition_holds(const Condition& condition, const PlayerRecord& record, SameText same);
