// The reading of --import's input: JSON Lines or CSV as --list and --get
// write them, each object or row a list of keys and values. Which of the
// two it is, the text itself says: an object's '{' first, or a header row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ImportCell {
  std::string key;   // as written: a member's name, a column's header
  std::string text;  // the value's characters, UTF-8 as written, escapes read
};

struct ImportRow {
  std::size_t line = 0;           // the line it begins on, counted from 1
  std::vector<ImportCell> cells;  // in the order written
};

// The objects or rows of `text`, after a UTF-8 mark if it begins with one.
//
// JSON: objects, one after another (a line each, as --json writes them, or
// spread over several), separated by white space only; a value is a string
// (its escapes read, \uXXXX and surrogate pairs as UTF-8) or a number (its
// text as written). Any other value, a member named twice, a control byte
// inside a string or anything that is no object is refused.
//
// CSV: a header row of names, then rows of as many fields, separated by
// commas, ending in CR LF or LF; a field in double quotes may hold commas,
// line ends and doubled quotes. A row that holds only empty fields (a blank
// line among them) is passed over; a row of another number of fields, a
// quote that is not closed, or anything but a comma or a line end behind a
// closing quote is refused.
//
// A JSON array is refused (jq -c '.[]' makes its objects a stream).
//
// A fault throws Failure naming "name:line" and what is wrong there.
std::vector<ImportRow> read_import(std::string_view text, const std::string& name);
