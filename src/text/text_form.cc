#include "text/text_form.h"

#include <algorithm>
#include <vector>

#include "platform/system_failure.h"
#include "text/convert.h"
#include "text/cp437.h"
#include "text/field_value.h"
#include "text/key_index.h"
#include "text/strict_line.h"
#include "util/ascii.h"
#include "util/failure.h"

namespace {

// Keeps the number of the first "Account N" line, which the import does
// not apply but the run compares with the account it was given: an
// optional sign and digits, of any length, read as the number they are.
void note_account(std::string_view line, RecordPatch& patch) {
  constexpr std::string_view kKey = "Account ";
  if (patch.account || !ascii::equal_ignoring_case(line.substr(0, kKey.size()), kKey)) return;
  std::string_view value = line.substr(kKey.size());
  trim(value);
  const bool negative = value.starts_with('-');
  if (value.starts_with('-') || value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return;
  const std::size_t first = std::min(value.find_first_not_of('0'), value.size() - 1);
  const std::string_view digits = value.substr(first);
  patch.account = negative && digits != "0" ? "-" : "";
  patch.account->append(digits);
}

// Applies one piece of the text file, as DosTextReader hands it out, to
// `patch`: a key that the import reads back, one space, and its value.
void apply_line(std::string_view piece, RecordPatch& patch) {
  std::size_t start = 0;
  while (start < piece.size() && piece[start] == ' ') ++start;
  std::size_t key_length = 0;
  const Field* field = find_read_back(piece.substr(start), &key_length);
  if (field == nullptr) return note_account(piece.substr(start), patch);
  const std::size_t space = start + key_length;
  std::string_view value = space == piece.size() ? std::string_view() : piece.substr(space + 1);
  std::size_t lf = 0;  // values are short: a plain loop does best
  while (lf < value.size() && value[lf] != '\n') ++lf;
  value = value.substr(0, lf);
  trim(value);
  store_value(*field, value, patch.values);
  patch.set[static_cast<std::size_t>(field - player_fields.data())] = true;
}

// A line as the import sees it, without its line feed.
std::string_view without_lf(std::string_view piece) {
  return piece.ends_with('\n') ? piece.substr(0, piece.size() - 1) : piece;
}

// Whether `head`, the first bytes of a text file, is UTF-16 text without a
// byte-order mark: two characters or more, each of them two bytes of which
// one is zero and the other not (an ASCII or Latin-1 character), the zero
// byte first in every pair (big-endian) or second in every pair
// (little-endian).
bool utf16_without_mark(std::string_view head) {
  if (head.size() < 4) return false;
  for (const std::size_t zero_place : {0u, 1u}) {
    std::size_t i = 0;
    while (i + 1 < head.size() && head[i + zero_place] == '\0' &&
           head[i + 1 - zero_place] != '\0') {
      i += 2;
    }
    if (i + 1 >= head.size()) return true;
  }
  return false;
}

// How many of a text file's first bytes tell UTF-16 text without a mark:
// two lines of 80 characters.
constexpr std::size_t kUtf16Look = 4 * DosTextReader::kPieceLimit;

// What --strict keeps track of while the lines are read.
struct StrictState {
  std::vector<std::string> faults;
  std::size_t line = 1;
  bool continued = false;  // the piece goes on with the line of the one before
  bool told_long = false;
  bool messages_utf8 = false;  // a fault's text from the line in UTF-8
};

// Notes the fault of the next piece of the text `name`, if any, before it
// is applied. A line longer than a piece is told once, at its first
// further piece; a line of exactly 80 characters leaves only its line feed
// to a further piece, which is no line of its own.
void note_fault(std::string_view piece, const DosTextReader& reader, const std::string& name,
                StrictState& state) {
  std::string fault;
  if (!state.continued) {
    fault = reader.cut_at_nul()
                ? "a NUL byte inside the line: the rest of the line would be dropped"
                : strict_fault(without_lf(piece));
  } else if (!state.told_long && piece != "\n") {
    fault = "longer than 80 characters: the rest would be read as a line of its own";
    state.told_long = true;
  }
  if (!fault.empty()) {
    state.faults.push_back(name + ":" + std::to_string(state.line) + ": " +
                           (state.messages_utf8 ? cp437_to_utf8(fault) : fault));
  }
  state.continued = !reader.ended_line();
  if (!state.continued) {
    ++state.line;
    state.told_long = false;
  }
}

// The pieces of the text, read into a patch as import_lines() reads them.
RecordPatch read_lines(DosTextReader::Source source, const std::string& name, bool strict,
                       bool messages_utf8) {
  DosTextReader reader(std::move(source));
  std::string_view head;
  check(name, reader.peek(kUtf16Look, &head));
  if (utf16_without_mark(head)) {
    throw Failure(name,
                  "the file is UTF-16 text without a byte-order mark; save it as ANSI or UTF-8");
  }
  RecordPatch patch;
  StrictState state;
  state.messages_utf8 = messages_utf8;
  bool first = true;
  for (;;) {
    std::string_view piece;
    bool more = false;
    check(name, reader.next(&piece, &more));
    if (!more) break;
    if (first) {
      first = false;
      if (piece.starts_with("\xFF\xFE") || piece.starts_with("\xFE\xFF")) {
        throw Failure(name, "the file is UTF-16 text; save it as ANSI or UTF-8");
      }
      if (piece.starts_with("\xEF\xBB\xBF")) piece.remove_prefix(3);
    }
    if (strict) note_fault(piece, reader, name, state);
    apply_line(piece, patch);
  }
  if (reader.lines_end_in_cr_alone()) {
    throw Failure(name,
                  "the lines end in CR alone (old Mac text); save it with CR LF or LF line ends");
  }
  if (strict) {
    bool text_after = false;
    check(name, reader.text_after_end(&text_after));
    if (text_after) {
      state.faults.push_back(name + ":" + std::to_string(state.line) +
                             ": a 0x1A byte (Ctrl-Z) ends the file here: the text after it "
                             "would not be read");
    }
  }
  if (!state.faults.empty()) throw Faults(std::move(state.faults));
  return patch;
}

}  // namespace

std::string format_text_form(std::int16_t account, const PlayerRecord& record, bool utf8) {
  std::string out;
  out.reserve(1024);
  out.append("Account ");
  append_number(out, account);
  out.append("\r\n");
  for (const Field& f : player_fields) {
    out.append(f.key);
    out.push_back(' ');
    append_export_value(out, f, record);
    out.append(f.export_tail);
    out.append("\r\n");
  }
  if (utf8) return cp437_to_utf8(out);
  return out;
}

RecordPatch import_lines(DosTextReader::Source source, const std::string& name, bool strict,
                         bool utf8, bool messages_utf8) {
  bool marked = false;
  check(name, read_mark(source, &marked));
  if (!utf8 && !marked) return read_lines(std::move(source), name, strict, messages_utf8);
  std::size_t unmapped = 0;
  RecordPatch patch =
      read_lines(cp437_from_utf8(std::move(source), &unmapped), name, strict, messages_utf8);
  tell_unmapped(name, unmapped, strict);
  return patch;
}
