#include "text/hero_form.h"

#include <algorithm>
#include <vector>

#include "lock/lordlock.h"
#include "platform/disk.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/signals.h"
#include "platform/streams.h"
#include "record/range_lock.h"
#include "text/convert.h"
#include "text/cp437.h"
#include "text/field_value.h"
#include "text/key_index.h"
#include "text/strict_line.h"
#include "util/ascii.h"

namespace {

// The value of a field as the export writes it.
void append_value(std::string& out, const Field& f, const player_record& record) {
  if (f.kind != FieldKind::text) return append_number_value(out, f, record);
  // The length byte counts the characters, but never beyond the field, and
  // a byte that would end the value or its line ends them early: no string
  // starts a line of its own or ends the file.
  const std::uint8_t* p = record.bytes.data() + f.pos;
  const std::size_t n = std::min<std::size_t>(p[0], f.capacity);
  out.append(line_text({reinterpret_cast<const char*>(p + 1), n}));
}

// Keeps the number of the first "Account N" line, which the import does
// not apply but the run compares with the account it was given.
void note_account(std::string_view line, record_patch& patch) {
  constexpr std::string_view kKey = "Account ";
  if (patch.account || !ascii::equal_ignoring_case(line.substr(0, kKey.size()), kKey)) return;
  std::string_view value = line.substr(kKey.size());
  trim(value);
  const std::string_view digits = value.starts_with('-') ? value.substr(1) : value;
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return;
  }
  patch.account = to_int32(value);
}

// Applies one piece of the text file, as DosTextReader hands it out, to
// `patch`: a key that the import reads back, one space, and its value.
void apply_line(std::string_view piece, record_patch& patch) {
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
    state.faults.push_back(name + ":" + std::to_string(state.line) + ": " + fault);
  }
  state.continued = !reader.ended_line();
  if (!state.continued) {
    ++state.line;
    state.told_long = false;
  }
}

// The export's lines, as UTF-8 where `utf8`.
std::string text_form(std::int16_t account, const player_record& record, bool utf8) {
  std::string text = format_hero_form(account, record);
  return utf8 ? cp437_to_utf8(text) : text;
}

// import_lines of the text, which under `utf8` is UTF-8 read as CP437.
record_patch import_text(DosTextReader::Source source, const std::string& name, bool strict,
                         bool utf8) {
  if (!utf8) return import_lines(std::move(source), name, strict);
  std::size_t unmapped = 0;
  record_patch patch = import_lines(cp437_from_utf8(std::move(source), &unmapped), name, strict);
  if (unmapped > 0) {
    const std::string what = std::to_string(unmapped) +
                             (unmapped == 1 ? " character has" : " characters have") +
                             " no CP437 byte";
    if (strict) throw Failure(name, what + "; nothing changed");
    warn(name + ": " + what + "; read as '?'");
  }
  return patch;
}

}  // namespace

std::string hero_form_name(std::int16_t node) { return "heroform." + std::to_string(node); }

std::string format_hero_form(std::int16_t account, const player_record& record) {
  std::string out;
  out.reserve(1024);
  out.append("Account ");
  append_number(out, account);
  out.append("\r\n");
  for (const Field& f : player_fields) {
    out.append(f.key);
    out.push_back(' ');
    append_value(out, f, record);
    out.append(f.export_tail);
    out.append("\r\n");
  }
  return out;
}

std::string export_value(const Field& f, const player_record& record) {
  std::string out;
  append_value(out, f, record);
  return out;
}

void write_hero_form(std::int16_t account, std::int16_t node, const player_record& record) {
  write_hero_form(account, hero_form_name(node), record);
}

// The file replaced is the one the import would read: the name as found
// ignoring case. Written in place, it is under its exclusive range lock, so
// that an import that reads it under its shared one sees the old lines or
// all the new ones.
void write_hero_form(std::int16_t account, const std::string& name, const player_record& record,
                     bool utf8) {
  const std::string found = platform::name_as_found(name);
  const auto lock_whole = [&found](const platform::File& file) {
    lock_range(file, 0, platform::kToAnyEnd, platform::File::Lock::exclusive, found);
  };
  platform::Unfinished unfinished;
  const int code =
      platform::replace_file(found, text_form(account, record, utf8), lock_whole, &unfinished);
  switch (unfinished) {
    case platform::Unfinished::nothing_written:
      return check(found, code);
    case platform::Unfinished::rewritten_incomplete:
      return check(found + ": rewritten in place but left incomplete", code);
    case platform::Unfinished::rewritten_unconfirmed:
      return check(found + ": rewritten in place but not confirmed on the disk", code);
    case platform::Unfinished::written_unconfirmed:
      return check(found + ": written but not confirmed on the disk", code);
  }
}

void write_hero_form_output(std::int16_t account, const player_record& record, bool utf8) {
  check("standard output", platform::write_standard_output(text_form(account, record, utf8)));
}

record_patch import_lines(DosTextReader::Source source, const std::string& name, bool strict) {
  DosTextReader reader(std::move(source));
  std::string_view head;
  check(name, reader.peek(kUtf16Look, &head));
  if (utf16_without_mark(head)) {
    throw Failure(name,
                  "the file is UTF-16 text without a byte-order mark; save it as ANSI or UTF-8");
  }
  record_patch patch;
  StrictState state;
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

record_patch read_hero_form(std::int16_t node) {
  LockPolicy locks;
  return read_hero_form(hero_form_name(node), false, false, locks);
}

record_patch read_hero_form(const std::string& name, bool strict, bool utf8, LockPolicy& locks) {
  LockGuard lock(platform::system_disk(), name, locks);
  platform::File file;
  if (const int code = file.open_existing(name, platform::File::Access::read, lock.data_spelling());
      code != 0) {
    throw UnopenedTextFile(name, code);
  }
  lock_range(file, 0, platform::kToAnyEnd, platform::File::Lock::shared, file.name());
  // The lock holds back the signals that end a run; a read of a text file
  // of any size still gives way to one, looked for once each reader's
  // buffer of the file (so never in a file of one buffer): the read gives
  // up, and the lock's end lets the signal take effect.
  std::size_t unchecked = 0;
  const auto read_block = [&file, &unchecked](std::span<char> buffer, std::size_t* got) {
    if (unchecked >= DosTextReader::kBufferSize) {
      unchecked = 0;
      if (!platform::pause_unless_ending(0)) throw Failure(file.name(), "interrupted");
    }
    const int code = file.read_some(buffer, got);
    if (code == 0) unchecked += *got;
    return code;
  };
  const record_patch patch = import_text(read_block, file.name(), strict, utf8);
  file.close();  // read only: nothing of ours can be lost in the close
  return patch;
}

record_patch read_hero_form_input(bool strict, bool utf8) {
  return import_text(platform::read_standard_input, "standard input", strict, utf8);
}

UnopenedTextFile::UnopenedTextFile(const std::string& name, int code)
    : Failure(system_failure(name, code)) {
  set_notice("Shared open of " + name + " failed!\nNotify the sysop!\n\n");
}
