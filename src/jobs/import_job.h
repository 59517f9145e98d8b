// --import: JSON Lines or CSV as --list writes them, each object or row the
// edits of its account, applied as the lines of one --apply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/transaction.h"

// The lines of edits of the import `text`, read by read_import (`name`
// naming it in messages): each object or row's "account" is the account
// it changes, its "version" (where given, not empty) the version the
// record must still have, every other key an edit Key=value of a value
// that the field does not hold already, its text (UTF-8) as CP437. A
// character without a CP437 byte is read as '?' with a warning, or under
// `strict` refused. An object or row without an account, or with one that
// is not a number from 0 to 32767, or a version that --with-version does
// not write, throws Failure naming it.
std::vector<EditLine> import_lines_of(std::string_view text, const std::string& name, bool strict);
