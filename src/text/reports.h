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
  bool csv = false;                       // CSV: comma-separated, CR LF, texts as UTF-8
  bool account = true;                    // the line begins with the account (JSON: always)
  bool bom = false;                       // JSON and CSV begin with the UTF-8 mark
  bool version = false;                   // --with-version: the record's version after the account
};

// What the output of the list begins with: the UTF-8 mark where the
// format asks for it (JSON and CSV only), then the CSV's header row.
void append_list_head(std::string& out, const ListFormat& format);

// The fields that a line of the list shows after the account, in order:
// the format's, or Name and Level.
const std::vector<const Field*>& listed_fields(const ListFormat& format);

// One line of the list (ending in LF) for the account's record: the account
// and the values tab-separated, each as shown_value() shows it; or under
// `json` an object with "account" and each key, numbers as numbers, texts
// as UTF-8 strings from CP437 with the control bytes escaped as JSON
// escapes them (\n, \t, \u001b, ...; 0x7F too). Under `csv` a row of
// RFC 4180: the values separated by commas and ending in CR LF, a text in
// UTF-8 from CP437 with its bytes as they are, in double quotes (each one
// inside doubled) where it holds a comma, a double quote, a CR or an LF.
// Without `account` (not for JSON) the line begins with the first value.
// Under `version` the record's version (see record_version.h) follows the
// account: JSON's "version", CSV's column `version`.
void append_list_line(std::string& out, std::int64_t account, const PlayerRecord& record,
                      const ListFormat& format);

// The header row of the CSV form: "account" (where the format shows it),
// "version" (where it shows that) and the keys, ending in CR LF
// (append_list_head's).
void append_csv_header(std::string& out, const ListFormat& format);

// The characters of a text field as the export takes them from the record:
// as many as the length byte counts, never beyond the field, and up to a
// zero byte; control bytes included. The whole of a name, as @NAME matches it.
std::string_view stored_text(const Field& f, const PlayerRecord& record);

// A text of CP437 bytes as a JSON string, in quotes, as --json writes a
// text field: UTF-8, the control bytes escaped.
void append_json_string(std::string& out, std::string_view text);

// CP437 bytes as the list shows a text: see shown_value.
std::string shown_text(std::string_view bytes, bool utf8);

// A text as typed, for a message of one line: each control byte as the
// list's escape (\t \n \r \xHH), the other bytes as they are, and a text
// longer than 60 characters cut, ending in "...".
std::string echoed(std::string_view typed);

// The bytes a text of the command line means: each escape that the list
// or JSON writes (\\ \t \n \r \xHH, and \" \b \f \u00HH; HH in lower
// case, of a byte that the writer shows so) as its byte, every other
// character, a backslash that begins no such escape included, as itself.
// So a value copied from the list, --get or JSON is the bytes it shows,
// and an ordinary name is typed as it is.
std::string unescaped_text(std::string_view text);

// The first field that `fields` holds twice, or null.
const Field* named_twice(const std::vector<const Field*>& fields);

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
