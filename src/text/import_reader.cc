/*
 * Turns import text into rows of key and value cells and hands each to a callback. read_import
 * picks a JSON or a CSV reader by the first byte that is not white space, and that reader moves
 * one position forward through the text, counting lines for its messages. Cells are views of the
 * text where they can be; a string that has to be rebuilt goes into the caller's deque, so both
 * must outlive the use of the cells. Rows go out as they are read, so the callback has already had
 * the rows before a fault when Failure is thrown.
 */
#include "text/import_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/cp437.h"
#include "util/failure.h"

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The bytes that stand for themselves inside a JSON string: all but the
// quote, the backslash and the control bytes.
constexpr auto kPlainInString = [] {
  std::array<bool, 256> plain{};
  // Bytes from 0x80 up count as plain, so UTF-8 sequences are carried over as they stand.
  for (std::size_t b = 0x20; b < 256; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

// The place of the first byte from `at` on in `text` that is not plain.
std::size_t plain_end(std::string_view text, std::size_t at) {
  // A char may be signed, so each byte is made unsigned before it indexes the table; 0xE9 could
  // otherwise become a negative index.
  const char* p = text.data() + at;
  const char* const end = text.data() + text.size();
  while (p != end && kPlainInString[static_cast<unsigned char>(*p)]) ++p;
  return static_cast<std::size_t>(p - text.data());
}

// The lead byte carries the length and the top bits, each later byte six more: 0xE9 becomes 0xC0 |
// 3 = 0xC3, then 0x80 | 0x29 = 0xA9. Surrogates do not arrive here, as code_point joins or refuses
// them.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A reader of JSON values over the whole text, counting lines for messages.
class JsonReader {
 public:
  JsonReader(std::string_view text, const std::string& name, std::deque<std::string>& decoded)
      : text_(text), name_(name), decoded_(decoded) {}

  void read(const EachRow& each) {
    for (skip_space(); at_ < text_.size(); skip_space()) {
      // Taken before object() moves line_ on, so that an object spread over several lines is known
      // by its first.
      const std::size_t line = line_;
      object();
      each(line, cells_);
    }
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw Failure(name_ + ":" + std::to_string(line_), why);
  }

  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        // Counting here is enough for JSON: a raw line feed inside a string is refused, so no
        // other step passes over one.
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++at_;
    }
  }

  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }

  void expect(char c, const char* what) {
    skip_space();
    if (!next_is(c)) fail(std::string("expected ") + what);
    ++at_;
  }

  // The members of the object at the reader's place, into cells_.
  void object() {
    cells_.clear();
    if (!next_is('{')) fail("expected an object, '{'");
    ++at_;
    skip_space();
    // An empty object is still a row, handed on with no cells. This is tested only before the
    // first member, so the '}' in {"a":1,} is refused, a name being due after a comma.
    if (next_is('}')) {
      ++at_;
      return;
    }
    for (;;) {
      skip_space();
      if (!next_is('"')) fail("expected a member's name in double quotes");
      // Made in place: a cell copied in as it was made stalls on its halves.
      ImportCell& cell = cells_.emplace_back();
      // The reference stays good through this pass: string() and number() may add to decoded_, but
      // not to cells_.
      cell.key = string();
      expect(':', "':' after a member's name");
      skip_space();
      if (next_is('"')) {
        cell.text = string();
      } else if (next_is('-') || (at_ < text_.size() && is_digit(text_[at_]))) {
        cell.text = number();
      } else {
        fail("the value of \"" + std::string(cell.key) + "\": must be a string or a number");
      }
      skip_space();
      if (next_is('}')) {
        ++at_;
        return;
      }
      if (!next_is(',')) fail("expected ',' or '}' after a member");
      ++at_;
    }
  }

  // A number's text as written, held to JSON's form.
  std::string_view number() {
    // The text is checked but not converted, so 1.50 stays "1.50" and no digit is lost. "0.5"
    // passes; "01" (two whole digits after a leading zero), "1." and a bare "-" are refused.
    const std::size_t start = at_;
    const auto digits = [this] {
      const std::size_t from = at_;
      while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
      return at_ - from;
    };
    if (next_is('-')) ++at_;
    const bool leading_zero = next_is('0');
    const std::size_t whole = digits();
    bool good = whole > 0 && !(leading_zero && whole > 1);
    if (next_is('.')) {
      ++at_;
      good = good && digits() > 0;
    }
    if (next_is('e') || next_is('E')) {
      ++at_;
      if (next_is('+') || next_is('-')) ++at_;
      good = good && digits() > 0;
    }
    if (!good) fail("a number that is not written as JSON writes one");
    return text_.substr(start, at_ - start);
  }

  std::uint32_t hex4() {
    // One check covers all four digits, so the loop can read without testing for the end.
    if (at_ + 4 > text_.size()) fail("\\u needs four hexadecimal digits");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = is_digit(c)              ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
      if (digit < 0) fail("\\u needs four hexadecimal digits");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // Called with the place just behind the 'u'. A high surrogate must be followed at once by a
  // second escape holding the low one: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  std::uint32_t code_point() {
    const std::uint32_t c = hex4();
    if (c >= 0xDC00 && c <= 0xDFFF) fail("a \\u escape of a lone low surrogate");
    if (c < 0xD800 || c > 0xDBFF) return c;
    if (!text_.substr(at_).starts_with("\\u")) fail("a \\u escape of a lone high surrogate");
    at_ += 2;
    const std::uint32_t low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("a \\u escape of a lone high surrogate");
    return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  }

  // A string's characters after its opening quote, to its closing one: a
  // view of the text where it holds no escape.
  std::string_view string() {
    ++at_;
    // Stays null until the first escape. Until then the string is one plain run and can be
    // returned as a view, without a copy.
    std::string* out = nullptr;
    for (;;) {
      const std::size_t plain = at_;
      at_ = plain_end(text_, at_);
      if (at_ == text_.size()) fail("a string that is not closed");
      const std::string_view run = text_.substr(plain, at_ - plain);
      const char c = text_[at_++];
      if (c == '"' && out == nullptr) return run;
      // A deque leaves its elements in place when it grows at the end, so views of strings decoded
      // earlier stay valid; a vector would move them.
      if (out == nullptr) out = &decoded_.emplace_back();
      out->append(run);
      if (c == '"') return *out;
      // plain_end stops only at a quote, a backslash or a control byte, so what is neither of the
      // first two is the third.
      if (c != '\\') fail("a control byte inside a string");
      if (at_ == text_.size()) fail("a string that is not closed");
      switch (const char e = text_[at_++]) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u':
          append_utf8(*out, code_point());
          break;
        default:
          fail(std::string("an unknown escape \\") + e);
      }
    }
  }

  std::string_view text_;
  const std::string& name_;
  std::deque<std::string>& decoded_;
  // Reused for each object, which is why the cells handed to the callback last only for that call.
  std::vector<ImportCell> cells_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

// A reader of CSV records, counting lines for messages.
class CsvReader {
 public:
  CsvReader(std::string_view text, const std::string& name, std::deque<std::string>& decoded)
      : text_(text), name_(name), decoded_(decoded) {}

  void read(const EachRow& each) {
    std::vector<std::string_view> header;
    std::vector<std::string_view> fields;
    std::vector<ImportCell> cells;
    while (at_ < text_.size()) {
      const std::size_t line = line_;
      record(fields);
      // Judged before the header and the field count, so blank lines may precede the header, and a
      // row such as ",," is passed over whatever its number of fields.
      const bool blank =
          std::all_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); });
      if (blank) continue;
      // An empty header means none was read yet, since record() gives at least one field.
      if (header.empty()) {
        header = fields;
        continue;
      }
      if (fields.size() != header.size()) {
        // Uses the line the row began on, because line_ already stands behind the row.
        throw Failure(name_ + ":" + std::to_string(line), std::to_string(fields.size()) +
                                                              " fields, but the header row has " +
                                                              std::to_string(header.size()));
      }
      cells.clear();
      for (std::size_t i = 0; i < header.size(); ++i) cells.push_back({header[i], fields[i]});
      each(line, cells);
    }
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw Failure(name_ + ":" + std::to_string(line_), why);
  }

  // Whether a line ends at the reader's place; if so, passes over it.
  bool line_end() {
    // CR LF counts as one line end, and a CR alone as none.
    if (text_.substr(at_).starts_with("\r\n")) {
      at_ += 2;
    } else if (at_ < text_.size() && text_[at_] == '\n') {
      ++at_;
    } else {
      return false;
    }
    ++line_;
    return true;
  }

  // The fields of the record at the reader's place, up to its line end.
  void record(std::vector<std::string_view>& fields) {
    fields.clear();
    for (;;) {
      fields.push_back(field());
      // The last record may end with the text instead of a line end. A comma just before either
      // still opens an empty field: "a," gives "a" and "".
      if (at_ == text_.size() || line_end()) return;
      ++at_;  // the comma
    }
  }

  // A field: a view of the text, or of `decoded` where quotes were doubled.
  std::string_view field() {
    if (at_ == text_.size() || text_[at_] != '"') {
      // The min turns "not found" into the end of the text. A quote further inside an unquoted
      // field is an ordinary character, as only the first byte is tested for one.
      std::size_t stop = std::min(text_.find_first_of(",\r\n", at_), text_.size());
      // A lone CR inside an unquoted field is part of it.
      while (stop < text_.size() && text_[stop] == '\r' &&
             !text_.substr(stop).starts_with("\r\n")) {
        stop = std::min(text_.find_first_of(",\r\n", stop + 1), text_.size());
      }
      const std::string_view out = text_.substr(at_, stop - at_);
      at_ = stop;
      return out;
    }
    ++at_;
    const std::size_t opened = line_;
    std::string* out = nullptr;
    for (;;) {
      const std::size_t quote = text_.find('"', at_);
      if (quote == std::string_view::npos) {
        // Points the message at the line of the opening quote, where the mistake can be found, not
        // at a later one.
        line_ = opened;
        fail("a quoted field that is not closed");
      }
      const std::string_view part = text_.substr(at_, quote - at_);
      // Line ends inside quotes are counted here, since line_end() sees only those that end a
      // record.
      line_ += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
      at_ = quote + 1;
      // A quote followed by another stands for one: "a""b" adds a and a quote to the decoded
      // string, then b, giving a"b.
      const bool doubled = at_ < text_.size() && text_[at_] == '"';
      if (!doubled && out == nullptr) {
        end_of_quoted();
        return part;
      }
      if (out == nullptr) out = &decoded_.emplace_back();
      out->append(part);
      if (!doubled) {
        end_of_quoted();
        return *out;
      }
      *out += '"';
      ++at_;
    }
  }

  // Keeps the rule record() relies on: after a field the place is at a comma, a line end or the
  // end of the text, so stepping one byte passes the comma.
  void end_of_quoted() const {
    if (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n' &&
        !text_.substr(at_).starts_with("\r\n")) {
      fail("a closing quote followed by more than a comma or a line end");
    }
  }

  std::string_view text_;
  const std::string& name_;
  std::deque<std::string>& decoded_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

void read_import(std::string_view text, const std::string& name, std::deque<std::string>& decoded,
                 const EachRow& each) {
  if (begins_with_utf8_mark(text)) text.remove_prefix(kUtf8Mark.size());
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Text of white space alone is no fault; the callback is not called.
  if (first == std::string_view::npos) return;
  if (text[first] == '[') {
    const auto lines =
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first), '\n');
    throw Failure(name + ":" + std::to_string(lines + 1),
                  "a JSON array; --import reads objects one after another, as jq -c '.[]' writes "
                  "them");
  }
  if (text[first] == '{') {
    // Either reader gets the text from its start, not from `first`, so that the lines before the
    // first object or row are counted.
    JsonReader(text, name, decoded).read(each);
  } else {
    CsvReader(text, name, decoded).read(each);
  }
}
