// The reading of --import's input: JSON Lines or CSV as --list and --get
// write them, each object or row a list of keys and values. Which of the
// two it is, the text itself says: an object's '{' first, or a header row.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>

struct ImportCell {
  std::string_view key;   // as written: a member's name, a column's header
  std::string_view text;  // the value's characters, UTF-8 as written, escapes read
};

// Called for each object or row, with the line it begins on (counted from
// 1) and its cells in the order written, which are valid during the call.
using EachRow = std::function<void(std::size_t line, std::span<const ImportCell> cells)>;

// Reads the objects or rows of `text`, after a UTF-8 mark if it begins
// with one, handing each to `each` in order. A cell's key and text are
// views of `text`, or of a string added to `decoded` where escapes or
// doubled quotes made them anew.
//
// JSON: objects, one after another (a line each, as --json writes them, or
// spread over several), separated by white space only; a value is a string
// (its escapes read, \uXXXX and surrogate pairs as UTF-8) or a number (its
// text as written). Any other value, a control byte inside a string or
// anything that is no object is refused (a member named twice is not:
// the keys are the caller's to judge).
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
void read_import(std::string_view text, const std::string& name, std::deque<std::string>& decoded,
                 const EachRow& each);
