// The record's text in the forms that heroform shows and reads: any bytes
// as CP437 to UTF-8 and back, as UTF-8 to CP437 whole and through the
// streaming reader however its reads are split, and as a name in the
// list's lines.
//
// Beside the sanitizers' own checks, what must hold for every input:
// - every CP437 text comes back from its UTF-8 form byte for byte;
// - the streaming reader hands out what the whole conversion gives (a
//   byte-order mark at the start handed on as it is), and counts the same;
// - no CP437 byte comes of more than one byte of UTF-8;
// - a line of the list, in every form, is one line of its columns, with no
//   control byte in it but its line feed and its tabs.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/player_record.h"
#include "text/cp437.h"
#include "text/dos_text.h"
#include "text/reports.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "text forms fuzz: %s\n", what);
  std::abort();
}

// All that `source` hands out, read `chunk` bytes at a time.
std::string drain(DosTextReader::Source source, std::size_t chunk) {
  std::string out;
  std::vector<char> buffer(chunk);
  for (;;) {
    std::size_t got = 0;
    if (source(buffer, &got) != 0) fail("a read error from memory");
    if (got == 0) return out;
    out.append(buffer.data(), got);
  }
}

void check_line(const std::string& line, std::size_t tabs) {
  if (line.empty() || line.back() != '\n') fail("a list line without its line feed");
  std::size_t seen = 0;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b == '\t') ++seen;
    if (b != '\t' && (b < 0x20 || b == 0x7F)) fail("a control byte in a list line");
  }
  if (seen != tabs) fail("a list line of other columns");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::size_t unmapped = 0;
  if (utf8_to_cp437(cp437_to_utf8(bytes), &unmapped) != bytes || unmapped != 0) {
    fail("a CP437 text changed on its way through UTF-8");
  }

  std::size_t whole_unmapped = 0;
  std::string whole;
  std::string_view rest = bytes;
  for (const std::string_view mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
    if (rest.starts_with(mark)) {
      whole = mark;
      rest.remove_prefix(mark.size());
      break;
    }
  }
  whole += utf8_to_cp437(rest, &whole_unmapped);
  if (whole.size() > bytes.size()) fail("more CP437 bytes than UTF-8 bytes");
  const std::size_t step = size > 0 ? 1 + data[0] % 7 : 1;
  const std::size_t chunk = size > 1 ? 1 + data[1] % 97 : 80;
  std::size_t pos = 0;
  auto trickle = [&](std::span<char> buffer, std::size_t* got) {
    *got = std::min({buffer.size(), step, size - pos});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), *got, buffer.begin());
    pos += *got;
    return 0;
  };
  std::size_t streamed_unmapped = 0;
  if (drain(cp437_from_utf8(trickle, &streamed_unmapped), chunk) != whole ||
      streamed_unmapped != whole_unmapped) {
    fail("the streaming reader differs from the whole conversion");
  }

  // The input as the name and the weapon's name of a record, the rest of
  // the record the input's bytes over and over.
  PlayerRecord record;
  for (std::size_t i = 0; i < kRecordSize && size > 0; ++i) record.bytes[i] = data[i % size];
  for (const Field* f : {&field_named("Name"), &field_named("WeaponName")}) {
    record.bytes[f->pos] = static_cast<std::uint8_t>(std::min<std::size_t>(size, f->capacity));
    for (std::size_t i = 0; i < f->capacity; ++i) {
      record.bytes[f->pos + 1 + i] = i < size ? data[i] : 0;
    }
  }
  std::string unknown;
  const std::vector<const Field*> all = fields_named("all", &unknown);
  const ListFormat formats[] = {{}, {.utf8 = true}, {all}, {.fields = all, .utf8 = true}};
  for (const ListFormat& format : formats) {
    std::string line;
    append_list_line(line, 32767, record, format);
    check_line(line, format.fields.empty() ? 2 : format.fields.size());
  }
  for (const ListFormat& format :
       {ListFormat{.json = true}, ListFormat{.fields = all, .json = true}}) {
    std::string line;
    append_list_line(line, 0, record, format);
    check_line(line, 0);
    std::size_t json_unmapped = 0;
    utf8_to_cp437(line, &json_unmapped);
    if (json_unmapped != 0) fail("a JSON line that is not UTF-8 of CP437 characters");
  }
  return 0;
}
