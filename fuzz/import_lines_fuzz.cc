// The import's reading of a text file and its lines applied to a record:
// any bytes at all, read by import_lines as the import reads a text file.
// (A text that it refuses as UTF-16 is done with.)
//
// Beside the sanitizers' own checks, what must hold for every input:
// - bytes of fields that no line set, the carried-through ranges and
//   RealName never change;
// - a text field holds at most its capacity, zero bytes behind its length,
//   and no byte that the reader drops or stops at;
// - clamped fields end up as the clamps say;
// - the export of the result reads back to the same record, except that
//   a text field cut at its capacity loses the spaces it then ends in;
// - the input's first 236 bytes, taken as a record, export to 46 lines
//   that read back to that record, except that a string ends before its
//   first NUL, LF, CR or 0x1A byte and loses its trailing spaces, and
//   the clamps apply.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record/player_record.h"
#include "record/record_patch.h"
#include "text/dos_text.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace {

void fail(const char* what, const Field& f) {
  std::fprintf(stderr, "import fuzz: %s: field %.*s\n", what, static_cast<int>(f.key.size()),
               f.key.data());
  std::abort();
}

std::int64_t value_of(const Field& f, const PlayerRecord& r) {
  const std::uint8_t* p = r.bytes.data() + f.pos;
  switch (f.kind) {
    case FieldKind::s8:
      return static_cast<std::int8_t>(p[0]);
    case FieldKind::s16:
      return static_cast<std::int16_t>(load_le(p, 2));
    case FieldKind::s32:
      return static_cast<std::int32_t>(load_le(p, 4));
    default:
      return 0;
  }
}

void check_fields(const RecordPatch& patch, const PlayerRecord& before, const PlayerRecord& after) {
  std::array<bool, kRecordSize> in_set_field{};
  for (std::size_t i = 0; i < player_fields.size(); ++i) {
    const Field& f = player_fields[i];
    if (!patch.set[i]) continue;
    if (!f.read_back) fail("set, but it is not read back", f);
    for (std::size_t b = f.pos; b < f.pos + f.width(); ++b) in_set_field[b] = true;
    const std::uint8_t* p = after.bytes.data() + f.pos;
    if (f.kind == FieldKind::text) {
      const std::size_t capacity = static_cast<std::size_t>(f.capacity);
      if (p[0] > capacity) fail("length beyond capacity", f);
      for (std::size_t c = 0; c < capacity; ++c) {
        const std::uint8_t ch = p[1 + c];
        if (c >= p[0] && ch != 0) fail("byte behind the length", f);
        if (c < p[0] && (ch == 0 || ch == '\r' || ch == '\n' || ch == 0x1a)) {
          fail("a byte the reader never hands out", f);
        }
      }
    }
    if (f.clamp == Clamp::int16 && value_of(f, after) < -50) fail("16-bit clamp", f);
    if (f.clamp == Clamp::int32 && value_of(f, after) < 0) fail("32-bit clamp", f);
  }
  for (std::size_t b = 0; b < kRecordSize; ++b) {
    if (!in_set_field[b] && after.bytes[b] != before.bytes[b]) {
      std::fprintf(stderr, "import fuzz: byte %zu changed, in no field set\n", b);
      std::abort();
    }
  }
}

// The record as its export reads back: text fields without trailing spaces.
PlayerRecord as_read_back(PlayerRecord r) {
  for (const Field& f : player_fields) {
    if (f.kind != FieldKind::text || !f.read_back) continue;
    std::uint8_t* p = r.bytes.data() + f.pos;
    while (p[0] > 0 && p[p[0]] == ' ') p[p[0]--] = 0;
  }
  return r;
}

// `r` as its unchanged export reads back over a record of zero bytes.
PlayerRecord as_exported(const PlayerRecord& r) {
  PlayerRecord back{};
  for (const Field& f : player_fields) {
    if (!f.read_back) continue;
    const std::uint8_t* from = r.bytes.data() + f.pos;
    std::uint8_t* to = back.bytes.data() + f.pos;
    std::copy_n(from, f.width(), to);
    if (f.kind == FieldKind::text) {
      std::size_t n = 0;
      while (n < std::min<std::size_t>(from[0], f.capacity) && from[1 + n] != 0 &&
             from[1 + n] != '\n' && from[1 + n] != '\r' && from[1 + n] != 0x1a) {
        ++n;
      }
      while (n > 0 && from[n] == ' ') --n;
      to[0] = static_cast<std::uint8_t>(n);
      std::fill(to + 1 + n, to + 1 + f.capacity, 0);
    }
    if (f.clamp == Clamp::int16 && value_of(f, back) < -50) store_le(to, 2, 32000);
    if (f.clamp == Clamp::int32 && value_of(f, back) < 0) store_le(to, 4, 2000000000);
  }
  return back;
}

void check_export_of(const std::uint8_t* data) {
  PlayerRecord r;
  std::copy_n(data, kRecordSize, r.bytes.begin());
  const std::string text = format_text_form(0, r);
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  if (lines != 46 || text.find('\x1a') != std::string::npos) {
    std::fprintf(stderr, "import fuzz: the export is not 46 whole lines:\n%s", text.c_str());
    std::abort();
  }
  PlayerRecord back{};
  import_lines(MemorySource(text), "export", false).apply_to(back);
  if (std::memcmp(back.bytes.data(), as_exported(r).bytes.data(), kRecordSize) != 0) {
    std::fprintf(stderr, "import fuzz: the export of a record does not read back:\n%s",
                 text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= kRecordSize) check_export_of(data);
  RecordPatch patch;
  try {
    patch = import_lines(MemorySource({reinterpret_cast<const char*>(data), size}), "fuzz", false);
  } catch (const Failure&) {
    return 0;
  }

  PlayerRecord before;
  for (std::size_t i = 0; i < kRecordSize; ++i)
    before.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  PlayerRecord after = before;
  patch.apply_to(after);
  check_fields(patch, before, after);

  PlayerRecord imported{};  // a record of zero bytes exports and reads back whole
  patch.apply_to(imported);
  const std::string text = format_text_form(0, imported);
  PlayerRecord again{};
  import_lines(MemorySource(text), "export", false).apply_to(again);
  if (std::memcmp(again.bytes.data(), as_read_back(imported).bytes.data(), kRecordSize) != 0) {
    std::fprintf(stderr, "import fuzz: the export does not read back:\n%s", text.c_str());
    std::abort();
  }
  return 0;
}
