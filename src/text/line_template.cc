/*
 * Parses a template once into pieces, each literal text, a field or the account, so that writing a
 * record's line is only a walk over them. The pieces keep the template's order, and ends_line,
 * settled at parsing, tells the writer whether to add a line end.
 */
#include "text/line_template.h"

#include <algorithm>

#include "text/field_edit.h"
#include "text/field_value.h"
#include "text/reports.h"
#include "util/ascii.h"

std::optional<LineTemplate> parse_template(std::string_view text, std::string* why) {
  LineTemplate line;
  std::string typed;  // the text up to the next {Key}, as typed
  const auto end_text = [&line, &typed] {
    if (typed.empty()) return;
    line.pieces.push_back({unescaped_text(typed)});
    typed.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash takes the next character with it, so in \\{Key} the second backslash does not
    // escape the brace and the field is still read. A backslash at the very end is kept as text.
    if (text[i] == '\\' && i + 1 < text.size()) {
      // \{ is a brace; any other escape is kept whole for unescaped_text.
      if (text[i + 1] != '{') typed += '\\';
      typed += text[++i];
      continue;
    }
    if (text[i] != '{') {
      typed += text[i];
      continue;
    }
    const std::size_t close = text.find('}', i);
    if (close == std::string_view::npos) {
      *why = "a '{' without its '}'; \\{ is a brace";
      return std::nullopt;
    }
    const std::string_view key = text.substr(i + 1, close - i - 1);
    LineTemplate::Piece piece;
    if (ascii::equal_ignoring_case(key, "account")) {
      piece.account = true;
    } else if ((piece.field = find_field(key)) == nullptr) {
      *why = "{" + std::string(key) + "}: " + unknown_key(key);
      return std::nullopt;
    }
    // The text before the key must become a piece first, or it would land behind the value.
    end_text();
    line.pieces.push_back(piece);
    i = close;
  }
  end_text();
  const LineTemplate::Piece* last = line.pieces.empty() ? nullptr : &line.pieces.back();
  // Looks at the text after its escapes are read, so a typed \n counts. An empty template has no
  // pieces and gives an empty line for each record.
  line.ends_line =
      last != nullptr && last->field == nullptr && !last->account && last->text.ends_with('\n');
  return line;
}

std::vector<const Field*> template_fields(const LineTemplate& line) {
  std::vector<const Field*> fields;
  for (const LineTemplate::Piece& piece : line.pieces) {
    if (piece.field && std::find(fields.begin(), fields.end(), piece.field) == fields.end()) {
      fields.push_back(piece.field);
    }
  }
  return fields;
}

void append_template_line(std::string& out, std::int64_t account, const PlayerRecord& record,
                          const LineTemplate& line, bool utf8) {
  for (const LineTemplate::Piece& piece : line.pieces) {
    if (piece.account) {
      append_number(out, account);
    } else if (piece.field) {
      out += shown_value(*piece.field, record, utf8);
    } else {
      out += piece.text;
    }
  }
  if (!line.ends_line) out += '\n';
}
