// --import: JSON Lines or CSV as --list writes them, each object or row the
// values of its account, applied as the lines of one --apply.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/transaction.h"

// The lines of an import, and the texts that their values are views of
// besides the text read (which the caller keeps).
struct ImportLines {
  std::deque<std::string> texts;  // values made anew: escapes read, CP437 of UTF-8
  std::vector<EditLine> lines;
};

// The lines of the import `text`, read by read_import (`name` naming it in
// messages): each object or row's "account" is the account it changes,
// its "version" (where given, not empty) the version the record must
// still have, every other key a value for that field (see FieldValue), its
// text (UTF-8) as CP437. A character without a CP437 byte is read as '?'
// with a warning, or under `strict` refused. An object or row without an
// account, or with one that is not a number from 0 to 32767, a version
// that --with-version does not write, or a key named twice throws Failure
// naming it; unknown keys throw Faults naming each. Messages show the
// import's words in UTF-8 where `messages_utf8`, else in CP437.
ImportLines import_lines_of(std::string_view text, const std::string& name, bool strict,
                            bool messages_utf8);
