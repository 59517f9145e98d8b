#include "text/hero_form.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "lock/lordlock.h"
#include "platform/file.h"
#include "platform/signals.h"
#include "platform/streams.h"
#include "record/range_lock.h"
#include "text/convert.h"
#include "text/dos_text.h"
#include "text/strict_line.h"
#include "util/ascii.h"
#include "util/failure.h"

namespace {

void append_number(std::string& out, std::int64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// The value of a field as the export writes it.
void append_value(std::string& out, const Field& f, const player_record& record) {
  const std::uint8_t* p = record.bytes.data() + f.pos;
  switch (f.kind) {
    case FieldKind::text: {
      // The length byte counts the characters, but never beyond the field,
      // and a zero byte ends them early.
      const auto* chars = reinterpret_cast<const char*>(p + 1);
      const std::size_t n = std::min<std::size_t>(p[0], f.capacity);
      const void* nul = std::memchr(chars, '\0', n);
      append_dos_text(
          out,
          std::string_view(
              chars, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - chars) : n));
      return;
    }
    case FieldKind::s8:
      return append_number(out, static_cast<std::int8_t>(p[0]));
    case FieldKind::u8:
      return append_number(out, p[0]);
    case FieldKind::s16:
      return append_number(out, static_cast<std::int16_t>(load_le(p, 2)));
    case FieldKind::u16:
      return append_number(out, load_le(p, 2));
    case FieldKind::s32:
      return append_number(out, static_cast<std::int32_t>(load_le(p, 4)));
  }
}

// Looking keys up. The keys are letters only, so a text equals one of them
// ignoring case exactly when the two are equal with bit 0x20 set in every
// byte. A key is compared as a few overlapping words of eight bytes (four
// for shorter keys) so folded: no loop whose length changes from line to
// line, whose end the processor would mispredict.
constexpr bool keys_are_letters() {
  for (const Field& f : player_fields) {
    for (const char c : f.key) {
      if (ascii::to_upper(c) < 'A' || ascii::to_upper(c) > 'Z') return false;
    }
  }
  return true;
}
static_assert(keys_are_letters(), "the folded comparison needs keys of letters only");

constexpr std::size_t kLongestKey = [] {
  std::size_t n = 0;
  for (const Field& f : player_fields) n = std::max(n, f.key.size());
  return n;
}();
static_assert(kLongestKey <= 24, "three words hold a key");

// `width` bytes from `p`, the first in the lowest bits, with bit 0x20 set
// in each. At run time, a word of eight or four bytes is one load.
template <std::size_t width>
constexpr std::uint64_t folded_word(const char* p) {
  constexpr std::uint64_t kCaseBits = 0x2020202020202020u >> (64 - 8 * width);
  if (!std::is_constant_evaluated() && (width == 8 || width == 4)) {
    using Word = std::conditional_t<width == 8, std::uint64_t, std::uint32_t>;
    Word word;
    std::memcpy(&word, p, width);
    if constexpr (std::endian::native == std::endian::big) {
      word = width == 8 ? static_cast<Word>(__builtin_bswap64(word))
                        : static_cast<Word>(__builtin_bswap32(static_cast<std::uint32_t>(word)));
    }
    return word | kCaseBits;
  }
  std::uint64_t word = 0;
  for (std::size_t i = width; i-- > 0;) word = word << 8 | static_cast<unsigned char>(p[i]);
  return word | kCaseBits;
}

// The words of a key of n characters: for n of 8 or more those at 0, at
// n - 8 and at 8 (for n beyond 16); for n from 4 to 7 the four bytes at 0
// and at n - 4; shorter keys whole.
using KeyWords = std::array<std::uint64_t, 3>;

constexpr KeyWords key_words(const char* p, std::size_t n) {
  if (n >= 8)
    return {folded_word<8>(p), folded_word<8>(p + n - 8), folded_word<8>(p + (n > 16 ? 8 : 0))};
  if (n >= 4) return {folded_word<4>(p), folded_word<4>(p + n - 4), 0};
  if (n == 3) return {folded_word<3>(p), 0, 0};
  if (n == 2) return {folded_word<2>(p), 0, 0};
  if (n == 1) return {folded_word<1>(p), 0, 0};
  return {0, 0, 0};
}

struct KeyIndex {
  std::array<std::uint8_t, player_fields.size()> fields{};
  std::array<KeyWords, player_fields.size()> words{};  // of the key of fields[i]
  // The keys of length n are those of fields[start[n]] up to fields[start[n + 1]].
  std::array<std::uint8_t, kLongestKey + 2> start{};
};

// The fields that the import reads back, grouped by the length of their
// key in table order, so that a look-up compares only keys of its length.
constexpr KeyIndex kKeys = [] {
  KeyIndex index;
  std::size_t used = 0;
  for (std::size_t n = 0; n <= kLongestKey; ++n) {
    index.start[n] = static_cast<std::uint8_t>(used);
    for (std::size_t i = 0; i < player_fields.size(); ++i) {
      const Field& f = player_fields[i];
      if (!f.read_back || f.key.size() != n) continue;
      index.words[used] = key_words(f.key.data(), n);
      index.fields[used++] = static_cast<std::uint8_t>(i);
    }
  }
  index.start[kLongestKey + 1] = static_cast<std::uint8_t>(used);
  return index;
}();

// Where the first `c` in `text` is, or its size; eight bytes a step. Keys
// are a few characters long: a library search would not pay, and a loop of
// one byte a step ends at a place the processor cannot foresee.
std::size_t first_of(std::string_view text, char c) {
  const std::uint64_t spread = 0x0101010101010101u * static_cast<unsigned char>(c);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    word ^= spread;  // each `c` is now a zero byte
    // The lowest bit set marks the first zero byte exactly.
    const std::uint64_t zero = (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
    if (zero != 0) return i + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
  }
  while (i < text.size() && text[i] != c) ++i;
  return i;
}

// The field that the import reads back whose key, ignoring case, is `text`
// up to its first space (or its end), which `key_end` is set to; or null.
const Field* find_read_back(std::string_view text, std::size_t* key_end) {
  const std::size_t n = first_of(text.substr(0, kLongestKey + 1), ' ');
  if (n > kLongestKey) return nullptr;  // longer than every key
  *key_end = n;
  const KeyWords key = key_words(text.data(), n);
  for (std::size_t i = kKeys.start[n]; i < kKeys.start[n + 1]; ++i) {
    const KeyWords& k = kKeys.words[i];
    if (((k[0] ^ key[0]) | (k[1] ^ key[1]) | (k[2] ^ key[2])) == 0) {
      return &player_fields[kKeys.fields[i]];
    }
  }
  return nullptr;
}

void store_value(const Field& f, std::string_view value, player_record& record) {
  std::uint8_t* p = record.bytes.data() + f.pos;
  if (f.kind == FieldKind::text) {
    cnvrtC2LPasc(value, p, p + 1, f.capacity);
    return;
  }
  store_le(p, f.width(), static_cast<std::uint32_t>(to_int32(value)));
  if (f.clamp == Clamp::int16) check_for_int_overflow(p);
  if (f.clamp == Clamp::int32) check_for_long_overflow(p);
}

// A line as the import sees it, without its line feed.
std::string_view without_lf(std::string_view piece) {
  return piece.ends_with('\n') ? piece.substr(0, piece.size() - 1) : piece;
}

// Applies the text file `name`, as `reader` hands it out, to a patch. A
// UTF-8 byte-order mark at its start is passed over, and UTF-16 text is
// refused before anything else is done. Under `strict`, each line that would
// not be applied exactly as written is a fault, and any fault ends the job.
record_patch import_lines(DosTextReader& reader, const std::string& name, bool strict) {
  record_patch patch;
  std::vector<std::string> faults;
  std::size_t line = 1;
  bool first = true;
  bool continued = false;  // the piece goes on with the line of the one before
  bool told_long = false;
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
    if (strict) {
      // A line longer than a piece is told once, at its first further piece.
      const std::string fault = !continued  ? strict_fault(without_lf(piece))
                                : told_long ? std::string()
                                            : "longer than 80 characters: the rest would be "
                                              "read as a line of its own";
      told_long = told_long || continued;
      if (!fault.empty()) faults.push_back(name + ":" + std::to_string(line) + ": " + fault);
    }
    apply_line(piece, patch);
    continued = !reader.ended_line();
    if (!continued) {
      ++line;
      told_long = false;
    }
  }
  if (!faults.empty()) throw Faults(std::move(faults));
  return patch;
}

// Removes a temporary file unless it has been renamed into place.
struct TemporaryFile {
  std::string name;
  bool placed = false;
  ~TemporaryFile() {
    if (!placed) platform::remove_file(name);
  }
};

// Writes the text file over its old content, under its exclusive range
// lock, so that an import that reads it under its shared one sees the old
// lines or all the new ones: for a text file that this user may write but
// not replace, in a directory it may not write. `refused` is why no
// temporary file could be made there.
void write_in_place(const std::string& name, const std::string& content, int refused) {
  platform::File file;
  if (file.open_existing(name, platform::File::Access::read_write) != 0) {
    throw system_failure(name, refused);
  }
  lock_range(file, 0, platform::kToAnyEnd, platform::File::Lock::exclusive, name);
  check(name, file.truncate());
  check(name + ": rewritten in place but left incomplete", file.write_all(content));
  const std::string unconfirmed = name + ": rewritten in place but not confirmed on the disk";
  check(unconfirmed, file.sync());
  check(unconfirmed, file.close());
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

void write_hero_form(std::int16_t account, const std::string& name, const player_record& record) {
  const std::string content = format_hero_form(account, record);
  // Only a regular file is replaced: a directory, a FIFO or a symbolic link
  // of that name is somebody's on purpose, and stays as it is.
  platform::Permissions existing;
  check(name, platform::check_replaceable(name, &existing));
  platform::SignalHold signals;
  platform::File file;
  TemporaryFile temporary;
  int code = 0;
  for (unsigned attempt = 0;; ++attempt) {
    temporary.name = platform::temporary_name(name, attempt);
    code = file.create_new(temporary.name);
    if (code != EEXIST || attempt == 100) break;
  }
  if (code != 0) {
    temporary.placed = true;  // nothing was created
    if ((code == EACCES || code == EPERM) && existing.known) {
      return write_in_place(name, content, code);
    }
    throw system_failure(name, code);
  }
  // The replacement is the same file to its users: same permissions, owner
  // and group (as far as this run may give them).
  check(name, file.take_permissions(existing));
  check(name, file.write_all(content));
  check(name, file.sync());
  check(name, file.close());
  check(name, platform::rename_file(temporary.name, name));
  temporary.placed = true;
  check(name + ": written but not confirmed on the disk", platform::sync_directory_of(name));
}

void apply_line(std::string_view piece, record_patch& patch) {
  std::size_t start = 0;
  while (start < piece.size() && piece[start] == ' ') ++start;
  std::size_t key_length = 0;
  const Field* field = find_read_back(piece.substr(start), &key_length);
  if (field == nullptr) return;
  const std::size_t space = start + key_length;
  std::string_view value = space == piece.size() ? std::string_view() : piece.substr(space + 1);
  std::size_t lf = 0;  // values are short: a plain loop does best
  while (lf < value.size() && value[lf] != '\n') ++lf;
  value = value.substr(0, lf);
  trim(value);
  store_value(*field, value, patch.values);
  patch.set[static_cast<std::size_t>(field - player_fields.data())] = true;
}

void write_hero_form_output(std::int16_t account, const player_record& record) {
  check("standard output", platform::write_standard_output(format_hero_form(account, record)));
}

record_patch read_hero_form(platform::Disk& disk, std::int16_t node) {
  return read_hero_form(disk, hero_form_name(node), false);
}

record_patch read_hero_form(platform::Disk& disk, const std::string& name, bool strict) {
  LockGuard lock(disk, name);
  platform::File file;
  if (const int code = file.open_existing(name, platform::File::Access::read); code != 0) {
    std::printf("Shared open of %s failed!\n", name.c_str());
    std::printf("Notify the sysop!\n\n");
    std::fflush(stdout);
    throw system_failure(name, code);
  }
  lock_range(file, 0, platform::kToAnyEnd, platform::File::Lock::shared, file.name());
  DosTextReader reader(file);
  const record_patch patch = import_lines(reader, file.name(), strict);
  file.close();  // read only: nothing of ours can be lost in the close
  return patch;
}

record_patch read_hero_form_input(bool strict) {
  DosTextReader reader(platform::read_standard_input);
  return import_lines(reader, "standard input", strict);
}
