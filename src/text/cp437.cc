#include "text/cp437.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "util/failure.h"

namespace {

// The characters of the bytes 0x80-0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

// The letters of 0x80-0xFF whose other case is in the code page too.
struct CasePair {
  std::uint8_t small, capital;
};
constexpr std::array<CasePair, 10> kCasePairs = {{
    {0x87, 0x80},  // c cedilla
    {0x81, 0x9A},  // u umlaut
    {0x82, 0x90},  // e acute
    {0x84, 0x8E},  // a umlaut
    {0x86, 0x8F},  // a ring
    {0x91, 0x92},  // ae
    {0x94, 0x99},  // o umlaut
    {0xA4, 0xA5},  // n tilde
    {0xE5, 0xE4},  // sigma
    {0xED, 0xE8},  // phi
}};

constexpr std::array<std::uint8_t, 256> kCapital = [] {
  std::array<std::uint8_t, 256> capital{};
  for (std::size_t c = 0; c < 256; ++c) capital[c] = static_cast<std::uint8_t>(c);
  for (std::size_t c = 'a'; c <= 'z'; ++c) capital[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
  for (const auto& [small, large] : kCasePairs) capital[small] = large;
  return capital;
}();

struct Reverse {
  char16_t character;
  std::uint8_t byte;
};

// kHigh sorted by character, for the way back.
constexpr std::array<Reverse, 128> kReverse = [] {
  std::array<Reverse, 128> r{};
  for (std::size_t i = 0; i < r.size(); ++i) {
    r[i] = {kHigh[i], static_cast<std::uint8_t>(0x80 + i)};
  }
  std::sort(r.begin(), r.end(),
            [](const Reverse& a, const Reverse& b) { return a.character < b.character; });
  return r;
}();

// The CP437 byte of a character above 0x7F, or '?'.
char byte_of(char32_t c) {
  const auto it =
      std::lower_bound(kReverse.begin(), kReverse.end(), c,
                       [](const Reverse& r, char32_t key) { return r.character < key; });
  return it != kReverse.end() && it->character == c ? static_cast<char>(it->byte) : '?';
}

void append_utf8(std::string& out, char16_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

constexpr int kIncomplete = 0;
constexpr int kMalformed = -1;

// The length of the well-formed UTF-8 sequence at the start of `s` (1 to
// 4, its character in *c), kIncomplete when `s` ends inside what could
// still become one, or kMalformed when its first byte starts none.
int decode(std::string_view s, char32_t* c) {
  const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  int length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return kMalformed;
  }
  char32_t value = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (at >= s.size()) return kIncomplete;
    if (b(at) < low || b(at) > high) return kMalformed;
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (b(at) & 0x3Fu);
  }
  *c = value;
  return length;
}

// Converts the start of `text` to `out`, up to where it ends inside what
// could still become a whole sequence unless `at_end`: the bytes used.
std::size_t convert(std::string_view text, bool at_end, std::string& out, std::size_t* unmapped) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const int length = decode(text.substr(i), &c);
    if (length == kIncomplete && !at_end) break;
    if (length <= 0) {
      out += '?';
      ++*unmapped;
      ++i;
      continue;
    }
    const char byte = c < 0x80 ? static_cast<char>(c) : byte_of(c);
    if (byte == '?' && c != '?') ++*unmapped;
    out += byte;
    i += static_cast<std::size_t>(length);
  }
  return i;
}

// The state of cp437_from_utf8's reader, shared by the copies that
// std::function may make of it.
struct StreamState {
  DosTextReader::Source utf8;
  std::size_t* unmapped;
  std::size_t none = 0;  // counted where the caller counts nothing
  std::vector<char> in = std::vector<char>(64 * 1024);
  std::size_t carried = 0;  // bytes at the start of `in` that begin a sequence
  std::string out;          // converted, not yet handed out
  std::size_t out_pos = 0;
  bool started = false;
  bool at_end = false;

  int read(std::span<char> buffer, std::size_t* got) {
    while (out_pos == out.size() && !at_end) {
      if (const int code = fill(); code != 0) return code;
    }
    *got = std::min(buffer.size(), out.size() - out_pos);
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(out_pos), *got, buffer.begin());
    out_pos += *got;
    return 0;
  }

  // Reads the next block of the source and converts what of it is whole.
  int fill() {
    std::size_t n = 0;
    if (const int code = utf8(std::span(in).subspan(carried), &n); code != 0) return code;
    at_end = n == 0;
    std::string_view text(in.data(), carried + n);
    out.clear();
    out_pos = 0;
    if (!started && (text.size() >= 3 || at_end)) {
      started = true;
      for (const std::string_view mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
        if (text.starts_with(mark)) {
          out.append(mark);
          text.remove_prefix(mark.size());
          break;
        }
      }
    }
    const std::size_t used = started ? convert(text, at_end, out, unmapped ? unmapped : &none) : 0;
    // What begins a sequence moves to the start, for the next read to go on.
    const std::string_view rest = text.substr(used);
    if (rest.data() != in.data()) std::copy(rest.begin(), rest.end(), in.begin());
    carried = rest.size();
    return 0;
  }
};

}  // namespace

void append_cp437_as_utf8(std::string& out, std::string_view bytes) {
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      append_utf8(out, kHigh[b - 0x80u]);
    }
  }
}

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_cp437_as_utf8(out, bytes);
  return out;
}

std::string utf8_to_cp437(std::string_view text, std::size_t* unmapped) {
  std::size_t none = 0;
  std::string out;
  out.reserve(text.size());
  convert(text, true, out, unmapped ? unmapped : &none);
  return out;
}

DosTextReader::Source cp437_from_utf8(DosTextReader::Source utf8, std::size_t* unmapped) {
  auto state = std::make_shared<StreamState>();
  state->utf8 = std::move(utf8);
  state->unmapped = unmapped;
  return [state](std::span<char> buffer, std::size_t* got) { return state->read(buffer, got); };
}

void tell_unmapped(std::string_view name, std::size_t unmapped, bool strict) {
  if (unmapped == 0) return;
  const std::string what = std::to_string(unmapped) +
                           (unmapped == 1 ? " character has" : " characters have") +
                           " no CP437 byte";
  if (strict) throw Failure(name, what + "; nothing changed");
  warn(std::string(name) + ": " + what + "; read as '?'");
}

int read_mark(DosTextReader::Source& source, bool* marked) {
  // Read until the mark could be there (or the end), then handed out again.
  auto head = std::make_shared<std::string>();
  char buffer[4096];
  while (head->size() < kUtf8Mark.size()) {
    std::size_t got = 0;
    if (const int code = source(buffer, &got); code != 0) return code;
    if (got == 0) break;
    head->append(buffer, got);
  }
  *marked = begins_with_utf8_mark(*head);
  source = [head, rest = std::move(source), at = std::size_t{0}](std::span<char> out,
                                                                 std::size_t* got) mutable {
    if (at == head->size()) return rest(out, got);
    *got = std::min(out.size(), head->size() - at);
    std::copy_n(head->begin() + static_cast<std::ptrdiff_t>(at), *got, out.begin());
    at += *got;
    return 0;
  };
  return 0;
}

unsigned char cp437_capital(unsigned char byte) { return kCapital[byte]; }
