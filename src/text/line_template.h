// --format's TEMPLATE: the line of --list and --get in the sysop's own
// form, {Key} and {account} standing for the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/player_record.h"

struct LineTemplate {
  struct Piece {
    std::string text;              // written as it is
    const Field* field = nullptr;  // or this field's value
    bool account = false;          // or the account
  };
  std::vector<Piece> pieces;
  bool ends_line = false;  // the template's own text ends in a line end
};

// The template `text` holds, or nothing and *why set: a '{' without its
// '}', an unknown key. {Key} is a field in any case, {account} the
// account; \{ is a brace; the escapes that the list writes (\t, \n, \\,
// \xHH, ...) are their bytes; every other character is itself.
std::optional<LineTemplate> parse_template(std::string_view text, std::string* why);

// The fields that the template shows, each once, in its order.
std::vector<const Field*> template_fields(const LineTemplate& line);

// Appends the template's line for the account's record: each value as the
// list shows it (see shown_value), then a line end unless the template
// ends in one.
void append_template_line(std::string& out, std::int64_t account, const PlayerRecord& record,
                          const LineTemplate& line, bool utf8);
