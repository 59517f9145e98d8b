#include "jobs/import_job.h"

#include <utility>

#include "record/record_version.h"
#include "text/cp437.h"
#include "text/import_reader.h"
#include "text/reports.h"
#include "util/ascii.h"
#include "util/failure.h"

namespace {

bool is_version(std::string_view text) {
  if (text.size() != kVersionLength || text[0] != 'v') return false;
  for (const char c : text.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

EditLine line_of(ImportRow& row, const std::string& name, std::size_t* unmapped) {
  EditLine line;
  line.place = name + ":" + std::to_string(row.line);
  line.keep_equal = true;
  bool has_account = false;
  bool has_version = false;
  std::vector<bool> named(player_fields.size());
  const auto twice = [&line](const std::string& key) {
    throw Failure(line.place, "key '" + key + "' named twice");
  };
  for (ImportCell& cell : row.cells) {
    if (ascii::equal_ignoring_case(cell.key, "account")) {
      if (has_account) twice(cell.key);
      const auto choice = parse_account(cell.text);
      if (!choice || choice->all || !choice->name.empty() || choice->first != choice->last) {
        throw Failure(line.place, "account '" + cell.text + "': must be a number from 0 to 32767");
      }
      line.accounts.push_back(*choice);
      has_account = true;
    } else if (ascii::equal_ignoring_case(cell.key, "version")) {
      if (has_version) twice(cell.key);
      has_version = true;
      if (!cell.text.empty() && !is_version(cell.text)) {
        throw Failure(line.place,
                      "version '" + cell.text + "': must be a version as --with-version shows it");
      }
      line.version = std::move(cell.text);
    } else {
      FieldEdit edit;
      edit.field = find_field(cell.key);
      if (edit.field != nullptr) {
        const auto index = static_cast<std::size_t>(edit.field - player_fields.data());
        if (named[index]) twice(cell.key);
        named[index] = true;
      }
      edit.value = utf8_to_cp437(cell.text, unmapped);
      // The message shows the value as the list does: a control byte that
      // the form carries is the record's, not one typed by mistake.
      edit.text = cell.key + "=" + shown_text(edit.value, true);
      line.edits.push_back(std::move(edit));
    }
  }
  if (!has_account) throw Failure(line.place, "no account");
  return line;
}

}  // namespace

std::vector<EditLine> import_lines_of(std::string_view text, const std::string& name, bool strict) {
  std::vector<ImportRow> rows = read_import(text, name);
  std::vector<EditLine> lines;
  lines.reserve(rows.size());
  std::size_t unmapped = 0;
  for (ImportRow& row : rows) lines.push_back(line_of(row, name, &unmapped));
  tell_unmapped(name, unmapped, strict);
  return lines;
}
