#include "text/reports.h"

#include <algorithm>
#include <cstring>

#include "text/cp437.h"
#include "text/field_value.h"
#include "util/ascii.h"

namespace {

constexpr const Field& kName = field_named("Name");
constexpr const Field& kLevel = field_named("Level");

// The characters of a text field as the export takes them from the record:
// as many as the length byte counts, never beyond the field, and up to a
// zero byte.
std::string_view stored_text(const Field& f, const PlayerRecord& record) {
  const auto* chars = reinterpret_cast<const char*>(record.bytes.data() + f.pos + 1);
  const std::size_t n = std::min<std::size_t>(record.bytes[f.pos], f.capacity);
  const void* nul = std::memchr(chars, '\0', n);
  return {chars, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - chars) : n};
}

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

}  // namespace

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
    for (const Field* f : fields) append_json_member(out, *f, record);
    out += "}\n";
    return;
  }
  append_number(out, account);
  for (const Field* f : fields) {
    out += '\t';
    append_shown(out, *f, record, format.utf8);
  }
  out += '\n';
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
