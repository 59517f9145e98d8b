/*
 * Turns the text of an import into EditLines, one for each object or row that read_import hands to
 * LineMaker::add. Missing, repeated or malformed accounts and versions, and keys named twice,
 * throw at once. Unknown keys and unusable values are gathered instead and thrown together after
 * the last line. The values are views into the caller's text or into import.texts, so both must
 * outlive the lines; texts is a deque because growing it at the end leaves its earlier strings
 * where they are.
 */
#include "jobs/import_job.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "record/record_version.h"
#include "text/cp437.h"
#include "text/import_reader.h"
#include "text/reports.h"
#include "util/ascii.h"
#include "util/failure.h"

namespace {

// The fields of the keys, looked up once for each column: the rows of a
// list name the same keys in the same places.
class KeyFields {
 public:
  // Each column remembers the last key seen and its field, and find_field runs again only when the
  // key differs. An unknown key is remembered too, as a null field. The key is kept as a view, so
  // its characters must outlive this object.
  const Field* of(std::size_t column, std::string_view key) {
    if (column >= known_.size()) known_.resize(column + 1);
    auto& [named, field] = known_[column];
    // The null test tells a column not yet used from one that remembers an empty key.
    if (named.data() == nullptr || !same(named, key)) {
      named = key;
      field = find_field(key);
    }
    return field;
  }

 private:
  // Keys are short: compared here rather than by a call.
  static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  std::vector<std::pair<std::string_view, const Field*>> known_;
};

class LineMaker {
 public:
  LineMaker(ImportLines& import, const std::string& name, bool messages_utf8)
      : import_(import), name_(name), messages_utf8_(messages_utf8) {}

  void add(std::size_t number, std::span<const ImportCell> cells) {
    // The line is added before its cells are checked, and its place set first, because every
    // message below starts with that place.
    EditLine& line = import_.lines.emplace_back();
    line.place = name_ + ":" + std::to_string(number);
    line.values.reserve(cells.size());
    bool has_account = false;
    bool has_version = false;
    // One flag for each entry of player_fields, fresh for each line.
    std::array<bool, player_fields.size()> named{};
    const auto twice = [this, &line](std::string_view key) {
      throw Failure(line.place, "key '" + quoted(key) + "' named twice");
    };
    for (std::size_t column = 0; column < cells.size(); ++column) {
      const ImportCell& cell = cells[column];
      const Field* field = fields_.of(column, cell.key);
      if (field != nullptr) {
        // Relies on find_field returning a pointer into player_fields. Counting by field rather
        // than by spelling makes two spellings of one field a key named twice.
        const auto index = static_cast<std::size_t>(field - player_fields.data());
        if (named[index]) twice(cell.key);
        named[index] = true;
        const std::string_view value = cp437(cell.text);
        if (field->kind == FieldKind::text && value.find('\0') != std::string_view::npos) {
          faults.push_back(line.place + ": " + std::string(cell.key) + "=" +
                           shown_text(value, messages_utf8_) +
                           ": holds a zero byte, which ends a text");
        } else if (value.size() <= FieldValue::kLongestValue) {
          // FieldValue takes at most kLongestValue bytes, so the length is tested first, on the
          // CP437 bytes and not on the UTF-8 ones.
          line.values.emplace_back(*field, value);
        } else {  // refused as --set refuses it
          fault(line, cell.key, value, field);
        }
      } else if (ascii::equal_ignoring_case(cell.key, "account")) {
        if (has_account) twice(cell.key);
        has_account = true;
        const auto choice = parse_account(cell.text);
        // parse_account also takes `all`, names and ranges; an import line must name one account
        // by number, so those forms are turned down here.
        if (!choice || choice->all || !choice->name.empty() || choice->first != choice->last) {
          throw Failure(line.place,
                        "account '" + quoted(cell.text) + "': must be a number from 0 to 32767");
        }
        line.accounts.push_back(*choice);
      } else if (ascii::equal_ignoring_case(cell.key, "version")) {
        if (has_version) twice(cell.key);
        has_version = true;
        // An empty version asks for no check of the record, but has_version is already set, so a
        // second version key still throws.
        if (cell.text.empty()) continue;
        line.version = read_version(cell.text);
        if (!line.version) {
          throw Failure(line.place, "version '" + quoted(cell.text) +
                                        "': must be a version as --with-version shows it");
        }
      } else {
        fault(line, cell.key, cp437(cell.text), nullptr);
      }
    }
    if (!has_account) throw Failure(line.place, "no account");
  }

  // Characters without a CP437 byte, summed over all lines. Words converted for messages add to it
  // too, but those messages end in a throw before the count is told.
  std::size_t unmapped = 0;
  std::vector<std::string> faults;  // of unknown keys and values far too long

 private:
  void fault(const EditLine& line, std::string_view key, std::string_view value,
             const Field* field) {
    // Built only to borrow edit_fault's wording; it never reaches the import's lines.
    FieldEdit edit;
    edit.field = field;
    edit.value = value;
    edit.text = quoted(key) + "=" + shown_text(value, messages_utf8_);
    faults.push_back(line.place + ": " + edit.text + ": " + edit_fault(edit));
  }

  // The CP437 bytes of UTF-8 text: ASCII as it is.
  std::string_view cp437(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return text;
    // The converted string is stored in the import, since the view returned must stay good after
    // this call.
    return import_.texts.emplace_back(utf8_to_cp437(text, &unmapped));
  }

  // A word of the import (UTF-8) as a message shows it, in the messages'
  // encoding.
  std::string quoted(std::string_view text) { return shown_text(cp437(text), messages_utf8_); }

  ImportLines& import_;
  const std::string& name_;
  bool messages_utf8_;
  KeyFields fields_;
};

}  // namespace

ImportLines import_lines_of(std::string_view text, const std::string& name, bool strict,
                            bool messages_utf8) {
  ImportLines import;
  // Room for a line for each line of the text (a row is one, mostly).
  std::size_t lines = 1;
  for (const char *p = text.data(), *end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));
       ++p) {
    ++lines;
  }
  import.lines.reserve(lines);
  LineMaker maker(import, name, messages_utf8);
  read_import(
      text, name, import.texts,
      [&maker](std::size_t line, std::span<const ImportCell> cells) { maker.add(line, cells); });
  // Faults come before the warning on unmapped characters, so an import that is refused anyway
  // does not warn as well.
  if (!maker.faults.empty()) throw Faults(maker.faults);
  tell_unmapped(name, maker.unmapped, strict);
  return import;
}
