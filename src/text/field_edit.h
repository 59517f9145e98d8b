// One --set EDIT: Key=value, Key+=n or Key-=n, applied to a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/player_record.h"

struct FieldEdit {
  enum class Op { assign, add, subtract };
  std::string text;              // the EDIT as given, for messages
  const Field* field = nullptr;  // null: the key is none of those the import reads back
  Op op = Op::assign;
  std::string value;        // assign: the value text, CP437 bytes
  std::int64_t amount = 0;  // add, subtract: n
};

// The edit `text` holds, or nothing and *why set: no '=', no key, an n
// that is not a whole number, a value that holds a line end.
std::optional<FieldEdit> parse_edit(std::string_view text, std::string* why);

// Why the edit would not be applied as written whatever the record holds:
// an unknown key, '+=' or '-=' on a text, a value the import would not
// store as written (see strict_fault); empty when it would.
std::string edit_fault(const FieldEdit& edit);

// Applies the edit to `record`: a value as the import stores that text, n
// added or taken away exactly and the result held to the field's range
// (see field_range). Gives why the result is not what was asked (the
// range was passed), or empty. An edit that edit_fault() says cannot be
// applied changes nothing.
std::string apply_edit(const FieldEdit& edit, PlayerRecord& record);

// The values a numeric field keeps: for the fields the import clamps,
// those its clamp leaves alone; otherwise its type's.
void field_range(const Field& f, std::int64_t* low, std::int64_t* high);

// "Account N: Key old -> new\n" for each field that differs between
// `before` and `after`, values as --get shows them.
void append_changes(std::string& out, std::int64_t account, const PlayerRecord& before,
                    const PlayerRecord& after, bool utf8);
