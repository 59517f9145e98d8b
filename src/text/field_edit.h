// One --set EDIT: Key=value, Key+=n, Key-=n, Key*=FACTOR (an exact
// decimal of up to 6 places) or Key:=Other (the value of another field of
// the same record), applied to a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/player_record.h"

struct FieldEdit {
  enum class Op { assign, add, subtract, multiply, copy };
  std::string text;              // the EDIT as given, for messages
  const Field* field = nullptr;  // null: the key is none of the record's
  Op op = Op::assign;
  std::string value;              // assign: the value text, CP437 bytes
  std::int64_t amount = 0;        // add, subtract: n; multiply: the factor in millionths
  const Field* source = nullptr;  // copy: the field whose value is taken; null: no such key
  std::string source_key;         // copy: the key as given
};

// The edit `text` holds, or nothing and *why set: no '=', no key, an n
// that is not a whole number, a FACTOR that is no decimal of up to 6
// places (a point, never a comma, whatever the locale).
std::optional<FieldEdit> parse_edit(std::string_view text, std::string* why);

// Why the edit would not store what it says whatever the record holds, in
// words for the sysop (the message names the edit): an unknown key, '+='
// or '-=' on a text, a copy between a text and a number, a number with
// anything but its sign and digits or beyond the field's range, a text too
// long for its field, ending in a space or holding a control byte as
// typed (one that the value's escape stands for is meant); empty when it
// would.
std::string edit_fault(const FieldEdit& edit);

// Why a copy edit cannot store, in `record`, the value it takes: a number
// beyond the field's range, a text longer than the field; empty when it
// can (and for every other edit).
std::string copy_fault(const FieldEdit& edit, const PlayerRecord& record);

// Applies the edit to `record`: a value as the import stores that text, n
// added or taken away exactly, the value multiplied by FACTOR exactly and
// rounded toward zero, and the result held to the field's range
// (see field_range), another field's value as it is. Gives why the result
// is not what was asked (the range was passed), or empty. An edit that
// edit_fault() or copy_fault() refuses changes nothing.
std::string apply_edit(const FieldEdit& edit, PlayerRecord& record);

// The values a numeric field keeps: for the fields the import clamps,
// those its clamp leaves alone; otherwise its type's.
void field_range(const Field& f, std::int64_t* low, std::int64_t* high);

// "Account N: Key old -> new\n" for each field that differs between
// `before` and `after`, values as --get shows them; gives how many.
std::size_t append_changes(std::string& out, std::int64_t account, const PlayerRecord& before,
                           const PlayerRecord& after, bool utf8);

// The dry run's last line: "Totals: N accounts, M fields would change\n".
void append_change_totals(std::string& out, std::size_t accounts, std::size_t fields);

// "unknown key", and the key most likely meant, if there is one.
std::string unknown_key(std::string_view typed);
