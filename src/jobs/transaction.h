// The edits of --set and of --apply's lines: each line its edits, its
// conditions and its accounts, all lines checked, then applied in order
// under one hold of the player file's lock and written once, or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/edit_words.h"
#include "files/accounts.h"
#include "lock/lock_policy.h"
#include "platform/system.h"
#include "text/condition.h"
#include "text/field_edit.h"

// A value that --import gives a field where the record's field does not
// hold it already: 16 bytes, for an import holds one for every key of
// every row. A number field's value that is a sign and digits fitting 64
// bits is held as its number, read once.
class FieldValue {
 public:
  // `value`: CP437 bytes, held by the caller for the run; at most kLongestValue.
  FieldValue(const Field& f, std::string_view value);

  const Field& field() const { return player_fields[field_]; }
  // A number field's number, where the value is one.
  std::optional<std::int64_t> number() const {
    if (!whole_) return std::nullopt;
    return number_;
  }
  // The bytes given, where the value is held as them (every text's is).
  std::string_view bytes() const {
    return whole_ ? std::string_view() : std::string_view(data_, size_);
  }
  // The value's text: the bytes given, or the number's decimal digits.
  void append_text(std::string& out) const;

  static constexpr std::size_t kLongestValue = 4096;

 private:
  union {
    const char* data_;
    std::int64_t number_;
  };
  std::uint32_t size_ = 0;
  std::uint16_t field_;
  bool whole_ = false;
};

// One line of a change: its words, and for --import its values.
struct EditLine : EditWords {
  // --import: the values the record's fields take where they differ, after
  // the edits, and the checksum of the version the record had (see
  // record_version.h), if one was given.
  std::vector<FieldValue> values = {};
  std::optional<std::uint64_t> version = {};
};

// Whether `record` meets every one of `conditions` (--where, --require),
// texts compared as @NAME compares names.
bool meets_all(const std::vector<Condition>& conditions, const PlayerRecord& record);

// The lines of an --apply file's text, `name` naming it: each line that is
// not blank or a '#' comment holds, as a shell's words (see
// split_edit_line), --set EDIT (one or more), --where COND and --require
// COND (any number) and ACCOUNT words, in any order, read as the command
// line's are (read_edit_texts, edit_texts_in_cp437): the text is UTF-8
// where `utf8`, else CP437, and its words are taken in the command line's
// encoding (UTF-8 where `words_utf8`), so that the same words give the
// same edits and the same messages on a line as on the command line. A
// UTF-8 byte-order mark at the start is passed over and the text then read
// as UTF-8; a UTF-16 one is refused. A line that cannot be read throws
// Failure naming it.
std::vector<EditLine> parse_edit_lines(std::string_view text, const std::string& name, bool utf8,
                                       bool words_utf8);

struct EditOptions {
  bool dry_run = false;  // print "Account N: Key old -> new" for each change instead
  bool strict = false;   // a result held at its field's range refuses the run, also under clamp
  bool clamp = false;    // --clamp: a result beyond its field's range is held at the range
  bool utf8 = false;     // the dry run's values as UTF-8
  bool messages_utf8 = false;  // messages quote values in UTF-8, the command line's encoding
  bool force = false;          // a line's version that its record no longer has refuses nothing
};

// Applies the lines to the player file of `dir`: each account that a
// line's ACCOUNT words take (its name as read) and that meets its --where
// gets the line's edits, in line order, each line seeing what the lines
// before it did. An edit that cannot store what it says, an account that
// misses a --require, a copy that does not fit, a result of += or -=
// beyond its field's range (unless `clamp`), a record that no longer has a
// line's version (unless `force`): exit 2, nothing changed. Under `clamp`
// a result beyond the range is held at the range and told once for each
// edit, with the accounts it held.
void run_edit_lines(platform::System& system, const std::string& dir,
                    const std::vector<EditLine>& lines, const EditOptions& options,
                    LockPolicy& locks);
