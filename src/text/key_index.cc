#include "text/key_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "util/ascii.h"

namespace {

// Looking keys up. The keys are letters only, so a text equals one of them
// ignoring case exactly when the two are equal with bit 0x20 set in every
// byte. A key is compared as a few overlapping words of eight bytes (four
// for shorter keys) so folded: the same few steps for every length (the
// import's part of docs/BENCHMARKS.md says why).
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
// are a few characters long: a library search would not pay.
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

}  // namespace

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
