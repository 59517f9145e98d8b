#include "text/reports.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "record/record_version.h"
#include "text/cp437.h"
#include "text/field_value.h"
#include "util/ascii.h"

namespace {

constexpr const Field& kName = field_named("Name");
constexpr const Field& kLevel = field_named("Level");

constexpr char kHex[] = "0123456789abcdef";

constexpr bool is_control(unsigned char b) { return b < 0x20 || b == 0x7F; }

// Whether a byte of a text needs more than itself in the list: a control
// byte or the backslash, or under `utf8` a byte above 0x7F.
constexpr bool shown_otherwise(unsigned char b, bool utf8) {
  return is_control(b) || b == '\\' || (utf8 && b >= 0x80);
}

// A text as the list shows it: each control byte and the backslash as an
// escape, the other bytes as they are or, under `utf8`, as UTF-8.
void append_shown_text(std::string& out, std::string_view text, bool utf8) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t plain = i;  // most names have nothing to escape: taken whole
    while (plain < text.size() && !shown_otherwise(static_cast<unsigned char>(text[plain]), utf8)) {
      ++plain;
    }
    out.append(text.substr(i, plain - i));
    if (plain == text.size()) return;
    const char ch = text[plain];
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (is_control(b)) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      append_cp437_as_utf8(out, text.substr(plain, 1));
    }
    i = plain + 1;
  }
}

// A text as a JSON string, in quotes, UTF-8 from CP437.
void append_json_text(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    std::size_t plain = i;
    while (plain < text.size() && !shown_otherwise(static_cast<unsigned char>(text[plain]), true) &&
           text[plain] != '"') {
      ++plain;
    }
    out.append(text.substr(i, plain - i));
    if (plain == text.size()) break;
    const char ch = text[plain];
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\b') {
      out += "\\b";
    } else if (ch == '\f') {
      out += "\\f";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (is_control(b)) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      append_cp437_as_utf8(out, text.substr(plain, 1));
    }
    i = plain + 1;
  }
  out += '"';
}

// A text as a field of CSV: UTF-8 from CP437, quoted where RFC 4180 asks.
void append_csv_text(std::string& out, std::string_view text) {
  const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t quote = std::min(text.find('"', i), text.size());
    append_cp437_as_utf8(out, text.substr(i, quote - i));
    if (quote == text.size()) break;
    out += "\"\"";
    i = quote + 1;
  }
  if (quoted) out += '"';
}

// The value of a hexadecimal digit as the writers write them (lower case), or -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte of two lower-case hexadecimal digits at `text`, or -1.
int hex_byte(std::string_view text) {
  if (text.size() < 2) return -1;
  const int high = hex_digit(text[0]), low = hex_digit(text[1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The byte and length of the escape that `text` (after its backslash)
// begins, of those that the list or JSON writes; length 0 for none.
std::pair<char, std::size_t> escape_at(std::string_view text) {
  if (text.empty()) return {0, 0};
  switch (text[0]) {
    case '\\':
      return {'\\', 1};
    case '"':
      return {'"', 1};
    case 't':
      return {'\t', 1};
    case 'n':
      return {'\n', 1};
    case 'r':
      return {'\r', 1};
    case 'b':
      return {'\b', 1};
    case 'f':
      return {'\f', 1};
    default:
      break;
  }
  // \xHH of the list, \u00HH of JSON: only for the bytes they show so.
  const bool list = text[0] == 'x';
  if (!list && !text.starts_with("u00")) return {0, 0};
  const int b = hex_byte(text.substr(list ? 1 : 3));
  const bool named = b == '\t' || b == '\n' || b == '\r' || (!list && (b == '\b' || b == '\f'));
  if (b <= 0 || !is_control(static_cast<unsigned char>(b)) || named) return {0, 0};
  return {static_cast<char>(b), list ? 3 : 5};
}

void append_shown(std::string& out, const Field& f, const PlayerRecord& record, bool utf8) {
  if (f.kind == FieldKind::text) {
    append_shown_text(out, stored_text(f, record), utf8);
  } else {
    append_number_value(out, f, record);
  }
}

void append_json_member(std::string& out, const Field& f, const PlayerRecord& record) {
  // Literals of a known length: an append of a C string measures it each time.
  out += std::string_view(",\"");
  out += f.key;
  out += std::string_view("\":");
  if (f.kind == FieldKind::text) {
    append_json_text(out, stored_text(f, record));
  } else {
    append_number_value(out, f, record);
  }
}

// The record's version as a member of a line: under JSON "version" and a
// string; else a value, after `separator` unless the line begins with it.
void append_version(std::string& out, const PlayerRecord& record, const ListFormat& format,
                    bool first) {
  if (!format.version) return;
  if (format.json) {
    out += std::string_view(",\"version\":\"");
    append_record_version(out, record);
    out += '"';
    return;
  }
  if (!first) out += format.csv ? ',' : '\t';
  append_record_version(out, record);
}

}  // namespace

std::string_view stored_text(const Field& f, const PlayerRecord& record) {
  const auto* chars = reinterpret_cast<const char*>(record.bytes.data() + f.pos + 1);
  const std::size_t n = std::min<std::size_t>(record.bytes[f.pos], f.capacity);
  const void* nul = std::memchr(chars, '\0', n);
  return {chars, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - chars) : n};
}

void append_json_string(std::string& out, std::string_view text) { append_json_text(out, text); }

std::string shown_text(std::string_view bytes, bool utf8) {
  std::string out;
  append_shown_text(out, bytes, utf8);
  return out;
}

std::string echoed(std::string_view typed) {
  constexpr std::size_t kLongest = 60;
  std::string out;
  for (const char ch : typed) {
    if (is_control(static_cast<unsigned char>(ch))) {
      append_shown_text(out, std::string_view(&ch, 1), false);
    } else {
      out += ch;
    }
  }
  if (out.size() <= kLongest) return out;
  // Cut at a character's first byte, before the last that fits with "...".
  std::size_t cut = kLongest - 3;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut) + "...";
}

std::string unescaped_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto [byte, length] =
        text[i] == '\\' ? escape_at(text.substr(i + 1)) : std::pair<char, std::size_t>{0, 0};
    if (length == 0) {
      out += text[i];
      continue;
    }
    out += byte;
    i += length;
  }
  return out;
}

const Field* named_twice(const std::vector<const Field*>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (std::find(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(i), fields[i]) !=
        fields.begin() + static_cast<std::ptrdiff_t>(i)) {
      return fields[i];
    }
  }
  return nullptr;
}

void append_csv_header(std::string& out, const ListFormat& format) {
  const char* comma = "";
  if (format.account) {
    out += "account";
    comma = ",";
  }
  if (format.version) {
    out += comma;
    out += "version";
    comma = ",";
  }
  for (const Field* f : listed_fields(format)) {
    out += comma;
    out += f->key;
    comma = ",";
  }
  out += "\r\n";
}

void append_list_head(std::string& out, const ListFormat& format) {
  if (format.bom && (format.json || format.csv)) out += kUtf8Mark;
  if (format.csv) append_csv_header(out, format);
}

const std::vector<const Field*>& listed_fields(const ListFormat& format) {
  static const std::vector<const Field*> plain = {&kName, &kLevel};
  return format.fields.empty() ? plain : format.fields;
}

void append_list_line(std::string& out, std::int64_t account, const PlayerRecord& record,
                      const ListFormat& format) {
  const std::vector<const Field*>& fields = listed_fields(format);
  if (format.json) {
    out += "{\"account\":";
    append_number(out, account);
    append_version(out, record, format, false);
    for (const Field* f : fields) append_json_member(out, *f, record);
    out += "}\n";
    return;
  }
  const char separator = format.csv ? ',' : '\t';
  bool first = true;
  if (format.account) {
    append_number(out, account);
    first = false;
  }
  if (format.version) {
    append_version(out, record, format, first);
    first = false;
  }
  for (const Field* f : fields) {
    if (!first) out += separator;
    first = false;
    if (!format.csv) {
      append_shown(out, *f, record, format.utf8);
    } else if (f->kind == FieldKind::text) {
      append_csv_text(out, stored_text(*f, record));
    } else {
      append_number_value(out, *f, record);
    }
  }
  out += format.csv ? "\r\n" : "\n";
}

std::string shown_value(const Field& f, const PlayerRecord& record, bool utf8) {
  std::string out;
  append_shown(out, f, record, utf8);
  return out;
}

std::vector<const Field*> fields_named(std::string_view list, std::string* unknown) {
  std::vector<const Field*> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view key = list.substr(start, comma - start);
    if (ascii::equal_ignoring_case(key, "all")) {
      for (const Field& f : player_fields) fields.push_back(&f);
    } else {
      const Field* f = find_field(key);
      if (f == nullptr) {
        *unknown = std::string(key);
        return {};
      }
      fields.push_back(f);
    }
    if (comma == list.size()) return fields;
    start = comma + 1;
  }
}

std::string describe_changes(const PlayerRecord& record, const RecordPatch& patch) {
  PlayerRecord changed = record;
  patch.apply_to(changed);
  std::string out;
  for (const Field& f : player_fields) {
    const std::string before = export_value(f, record);
    const std::string after = export_value(f, changed);
    if (before == after) continue;
    out.append(f.key).append(" ").append(before).append(" -> ").append(after).append("\n");
  }
  return out;
}
