#include "text/hero_form.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "lock/lordlock.h"
#include "platform/file.h"
#include "platform/signals.h"
#include "text/convert.h"
#include "text/dos_text.h"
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

const Field* find_read_back(std::string_view key) {
  for (const Field& f : player_fields) {
    if (f.read_back && ascii::equal_ignoring_case(key, f.key)) return &f;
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

// Removes a temporary file unless it has been renamed into place.
struct TemporaryFile {
  std::string name;
  bool placed = false;
  ~TemporaryFile() {
    if (!placed) platform::remove_file(name);
  }
};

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

void write_hero_form(std::int16_t account, std::int16_t node, const player_record& record) {
  const std::string name = hero_form_name(node);
  const std::string content = format_hero_form(account, record);
  // Only a regular file is replaced: a directory, a FIFO or a symbolic link
  // of that name is somebody's on purpose, and stays as it is.
  if (const int code = platform::check_replaceable(name); code != 0) {
    throw system_failure(name, code);
  }
  platform::SignalHold signals;
  platform::File file;
  TemporaryFile temporary;
  for (unsigned attempt = 0;; ++attempt) {
    temporary.name = platform::temporary_name(name, attempt);
    const int code = file.create_new(temporary.name);
    if (code == 0) break;
    if (code != EEXIST || attempt == 100) {
      temporary.placed = true;  // nothing was created
      throw system_failure(name, code);
    }
  }
  auto check = [&](int code) {
    if (code != 0) throw system_failure(name, code);
  };
  check(file.write_all(content));
  check(file.sync());
  check(file.close());
  check(platform::rename_file(temporary.name, name));
  temporary.placed = true;
}

void apply_line(std::string_view piece, record_patch& patch) {
  std::size_t start = 0;
  while (start < piece.size() && piece[start] == ' ') ++start;
  const std::size_t space = piece.find(' ', start);
  const Field* field = find_read_back(piece.substr(start, space - start));
  if (field == nullptr) return;
  std::string_view value =
      space == std::string_view::npos ? std::string_view() : piece.substr(space + 1);
  value = value.substr(0, value.find('\n'));
  trim(value);
  store_value(*field, value, patch.values);
  patch.set[static_cast<std::size_t>(field - player_fields.data())] = true;
}

record_patch read_hero_form(platform::Disk& disk, std::int16_t node) {
  const std::string name = hero_form_name(node);
  LockGuard lock(disk, name);
  platform::File file;
  if (const int code = file.open_existing(name, platform::File::Access::read); code != 0) {
    std::printf("Shared open of %s failed!\n", name.c_str());
    std::printf("Notify the sysop!\n\n");
    std::fflush(stdout);
    throw system_failure(name, code);
  }
  record_patch patch;
  DosTextReader reader(file);
  for (;;) {
    std::string_view piece;
    bool more = false;
    if (const int read_code = reader.next(&piece, &more); read_code != 0) {
      throw system_failure(name, read_code);
    }
    if (!more) break;
    apply_line(piece, patch);
  }
  file.close();  // read only: nothing of ours can be lost in the close
  return patch;
}
