// The words of one change, --set EDIT, --where COND, --require COND and
// ACCOUNT words, read by one reader wherever they stand: on the command
// line, and on each line of an --apply file. Both give the same edits, the
// same escapes and the same refusals in the same words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/accounts.h"
#include "text/condition.h"
#include "text/field_edit.h"

// What the words of one change say.
struct EditWords {
  std::string place;  // "FILE:N" for a line of --apply, for messages; empty for the command line
  std::vector<FieldEdit> edits;
  std::vector<Condition> where;    // the accounts taken: those that meet every one
  std::vector<Condition> require;  // what every account taken must meet
  std::vector<AccountChoice> accounts;
};

// The texts of one change as given, each option's values in order.
struct EditTexts {
  std::vector<std::string> set, where, require;
  std::vector<std::string> accounts;  // the ACCOUNT words
};

// Reads `texts` into `line` (its edits, conditions and accounts, their
// texts as given): empty, or why one is refused, as "option --set 'TEXT':
// why" or "account 'WORD': why", the text shown on one line.
std::string read_edit_texts(const EditTexts& texts, EditWords& line);

// The texts of one line of --apply: its words split as a shell splits them
// (see split_words), each --set EDIT, --set=EDIT, --where COND and
// --require COND, and ACCOUNT words, in any order. Empty, or why the line
// is refused. A blank line or a comment gives no texts.
std::string split_edit_line(std::string_view line, EditTexts& texts);

// The bytes the texts of `line` mean (@NAME, the values of = edits and of
// conditions): the escapes that the list and JSON write as their bytes,
// then, where `utf8`, the CP437 bytes of the UTF-8 text; a character
// without one is refused (Failure, nothing changed), never read as '?'.
// `utf8` also makes each @NAME's words for messages UTF-8.
void edit_texts_in_cp437(EditWords& line, bool utf8);
