// What heroform prints on standard output besides the text file: the lines
// of --list and of --dry-run, and the values that --get shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/player_record.h"
#include "record/record_patch.h"

// The form of the list's lines.
struct ListFormat {
  std::vector<const Field*> fields = {};  // empty: the plain list: account, Name, Level
  bool json = false;                      // JSON Lines: {"account":N,"Key":value,...}
  bool utf8 = false;                      // names as UTF-8 from CP437 (JSON is always UTF-8)
};

// The fields that a line of the list shows after the account, in order:
// the format's, or Name and Level.
const std::vector<const Field*>& listed_fields(const ListFormat& format);

// One line of the list (ending in LF) for the account's record: the account
// and the values tab-separated, each as shown_value() shows it; or under
// `json` an object with "account" and each key, numbers as numbers, texts
// as UTF-8 strings from CP437 with the control bytes escaped as JSON
// escapes them (\n, \t, \u001b, ...; 0x7F too).
void append_list_line(std::string& out, std::int64_t account, const PlayerRecord& record,
                      const ListFormat& format);

// A field's value as the list and --get show it: a text's characters as
// the export takes them from the record (as many as the length byte says,
// at most the field's, up to a zero byte), with the control bytes
// (0x01-0x1F, 0x7F) and the backslash shown as escapes (\t \n \r \\ and
// \xHH, two lower-case hexadecimal digits), as UTF-8 where `utf8`; numbers
// as the export writes them. A shown value holds no tab, line end or
// control byte.
std::string shown_value(const Field& f, const PlayerRecord& record, bool utf8);

// The fields of a list of keys separated by commas, in its order: keys in
// any case, and "all" for the 45 keys in export order. An unknown (or
// empty) key sets *unknown to it and gives no fields.
std::vector<const Field*> fields_named(std::string_view list, std::string* unknown);

// "Key old -> new\n" for each field that `patch` would change in `record`,
// in the record's order.
std::string describe_changes(const PlayerRecord& record, const RecordPatch& patch);
