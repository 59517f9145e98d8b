/*
 * Checks the conversion between CP437 and UTF-8 at four levels: single bytes and whole texts, a
 * reader that converts a stream, the import that reads through it, and the pairing of small and
 * capital letters. The written-out upper half of the code page is the reference for the first
 * level; the whole-text conversion then serves as the reference for the reader. Streams are fed in
 * small steps, so that multi-byte sequences are cut at every possible place.
 */
#include "text/cp437.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "record/record_patch.h"
#include "support/stderr_capture.h"
#include "text/text_form.h"

namespace {

// The characters of the bytes 0x80 to 0xFF as the code page's published
// table gives them, written out as text here rather than computed.
const std::string kUpperHalf =
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

// The UTF-8 characters of `text`, one string each.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (const char c : text) {
    // A byte of the form 10xxxxxx continues a character; any other starts one. "é" is C3 A9: C3
    // opens a new string and A9 joins it. The text must not begin with a continuing byte, as
    // back() needs an element.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
      out.back() += c;
    } else {
      out.emplace_back(1, c);
    }
  }
  return out;
}

std::string all_bytes(int first, int last) {
  std::string bytes;
  // The counter is an int so that a range up to 255 can end.
  for (int b = first; b <= last; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST(Cp437, EachUpperByteIsItsCharacterAndComesBack) {
  const std::vector<std::string> expected = characters(kUpperHalf);
  // Must hold before the loop, which indexes the list by byte value less 0x80.
  ASSERT_EQ(expected.size(), 128u);
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = cp437_to_utf8(byte);
    EXPECT_EQ(utf8, expected[static_cast<std::size_t>(b - 0x80)]) << "byte " << b;
    std::size_t unmapped = 0;
    EXPECT_EQ(utf8_to_cp437(utf8, &unmapped), byte) << "byte " << b;
    EXPECT_EQ(unmapped, 0u) << "byte " << b;
  }
}

TEST(Cp437, EveryByteRoundTripsInOneText) {
  // Starts with a NUL byte, so the conversions have to go by the text's length.
  const std::string bytes = all_bytes(0, 255);
  const std::string utf8 = cp437_to_utf8(bytes);
  EXPECT_EQ(utf8, all_bytes(0, 127) + kUpperHalf);
  std::size_t unmapped = 0;
  EXPECT_EQ(utf8_to_cp437(utf8, &unmapped), bytes);
  EXPECT_EQ(unmapped, 0u);
}

TEST(Cp437, FromUtf8) {
  const struct {
    const char* what;
    std::string utf8;
    std::string cp437;
    std::size_t unmapped;
  } cases[] = {
      {"empty", "", "", 0},
      {"ASCII and control bytes as they are", "Bob\t\r\n\x1b\x7f?", "Bob\t\r\n\x1b\x7f?", 0},
      {"letters of the code page", "Ärger Öl Über ñ ß µ",
       "\x8erger \x99l \x9a"
       "ber \xa4 \xe1 \xe6",
       0},
      {"no-break space", "a\u00A0b",
       "a\xff"
       "b",
       0},
      {"a character of no byte", "5 €", "5 ?", 1},
      {"a letter of no byte", "ā", "?", 1},
      {"outside the basic plane", "x😀y", "x?y", 1},
      {"a byte-order mark inside the text", "a\uFEFFb", "a?b", 1},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a?b", 1},
      {"a sequence cut by the end", "a\xC3", "a?", 1},
      {"a sequence cut by a letter",
       "\xE2\x82"
       "A",
       "??A", 2},
      {"an overlong form", "\xC0\xAF", "??", 2},
      {"an overlong three-byte form", "\xE0\x80\xAF", "???", 3},
      {"a surrogate", "\xED\xA0\x80", "???", 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????", 4},
      {"a byte that starts nothing", "\xF8\xFF\xFE", "???", 3},
      {"a well-formed sequence after a broken one", "\xC3\xC3\x84", "?\x8e", 1},
  };
  for (const auto& c : cases) {
    std::size_t unmapped = 7;  // added to
    EXPECT_EQ(utf8_to_cp437(c.utf8, &unmapped), c.cp437) << c.what;
    EXPECT_EQ(unmapped, 7 + c.unmapped) << c.what;
    // Without a counter the text must come out the same.
    EXPECT_EQ(utf8_to_cp437(c.utf8, nullptr), c.cp437) << c.what;
  }
}

// A source that hands out at most `step` bytes a read, as a pipe may.
class Trickle {
 public:
  // A step of 0 would hand out nothing, which the readers below take for the end.
  Trickle(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
  int operator()(std::span<char> buffer, std::size_t* got) {
    *got = std::min({buffer.size(), step_, bytes_.size() - pos_});
    // The count is the least of the buffer's room, the step and what is left, so the copy stays
    // inside both ranges; once all is handed out it is 0, which marks the end.
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), *got, buffer.begin());
    pos_ += *got;
    return 0;
  }

 private:
  std::string bytes_;
  std::size_t step_;
  // Never beyond the size of bytes_, so that the subtraction of the two cannot wrap. Each copy of
  // a Trickle goes on from its own position.
  std::size_t pos_ = 0;
};

// All that `source` hands out, read `chunk` bytes at a time.
std::string drain(DosTextReader::Source source, std::size_t chunk) {
  std::string out;
  std::vector<char> buffer(chunk);
  for (;;) {
    std::size_t got = 0;
    EXPECT_EQ(source(buffer, &got), 0);
    // Code 0 with no bytes is the end of the text; an empty `buffer` would look the same, so
    // `chunk` must be at least 1.
    if (got == 0) return out;
    out.append(buffer.data(), got);
  }
}

TEST(Cp437, TheReaderGivesWhatTheWholeTextGivesHoweverItIsSplit) {
  // Mixes what may be cut badly: characters of two to four bytes, a sequence broken by a space,
  // another broken by an "x", and one cut by the end of the text. The run of 70000 letters puts
  // the last characters beyond the first 64 KiB. Six '?' are due: one for €, two for E2 82, one
  // for the four-byte character and one for each lone C3.
  const std::string text = "Name " + kUpperHalf + "\r\n€ \xE2\x82 \xF0\x9F\x98\x80 \xC3" +
                           std::string(70000, 'x') + "Ä\xC3";
  std::size_t whole_unmapped = 0;
  const std::string whole = utf8_to_cp437(text, &whole_unmapped);
  // Steps below 4 split characters between reads, and a chunk of 1 makes the reader hand out its
  // converted text a byte at a time; neither may change the text or the count.
  for (const std::size_t step : {1u, 2u, 3u, 5u, 7u, 4096u, 100000u}) {
    for (const std::size_t chunk : {1u, 3u, 80u, 65536u}) {
      std::size_t unmapped = 0;
      EXPECT_EQ(drain(cp437_from_utf8(Trickle(text, step), &unmapped), chunk), whole)
          << "step " << step << ", chunk " << chunk;
      EXPECT_EQ(unmapped, whole_unmapped) << "step " << step << ", chunk " << chunk;
    }
  }
}

// A UTF-8 mark passes through as its three bytes and the text behind it is converted. After a
// UTF-16 mark everything passes as it is, with nothing counted. Later in the text EF BB BF is a
// character like others: it has no CP437 byte and becomes one '?', and the FF behind it another,
// hence 2. The short steps make the mark itself arrive in parts.
TEST(Cp437, TheReaderHandsOnAByteOrderMarkAtTheStart) {
  const struct {
    const char* what;
    std::string utf8;
    std::string cp437;
    std::size_t unmapped;
  } cases[] = {
      {"empty", "", "", 0},
      {"one letter", "Ä", "\x8e", 0},
      {"UTF-8's mark", "\xEF\xBB\xBFName Ä", "\xEF\xBB\xBFName \x8e", 0},
      {"UTF-16's, little-endian", std::string("\xFF\xFEG\0", 4), std::string("\xFF\xFEG\0", 4), 0},
      {"UTF-16's, big-endian", std::string("\xFE\xFF\0G", 4), std::string("\xFE\xFF\0G", 4), 0},
      {"UTF-16's mark alone", "\xFF\xFE", "\xFF\xFE", 0},
      {"a mark later is no mark", "a\xEF\xBB\xBF\xFF", "a??", 2},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {1u, 2u, 100u}) {
      std::size_t unmapped = 0;
      EXPECT_EQ(drain(cp437_from_utf8(Trickle(c.utf8, step), &unmapped), 80), c.cp437)
          << c.what << ", step " << step;
      EXPECT_EQ(unmapped, c.unmapped) << c.what << ", step " << step;
    }
  }
}

TEST(Cp437, TheReaderHandsOnAReadError) {
  // Captured by reference, so the count holds even if the source is copied.
  int reads = 0;
  auto failing = [&reads](std::span<char> buffer, std::size_t* got) {
    // Only the first read succeeds, with a single byte, so the error comes when something has
    // already been read.
    if (++reads > 1) return EIO;
    buffer[0] = 'a';
    *got = 1;
    return 0;
  };
  DosTextReader::Source source = cp437_from_utf8(failing, nullptr);
  std::vector<char> buffer(80);
  std::size_t got = 0;
  // The first read's byte may come out first, or with the error's read
  // still to come; the error is never lost.
  int code = source(buffer, &got);
  while (code == 0 && got > 0) code = source(buffer, &got);
  // The loop also ends on a read of no bytes with code 0; an error mistaken for the end of the
  // text would therefore show here as 0.
  EXPECT_EQ(code, EIO);
}

// The import reads UTF-8 text through the reader, under --utf8 or where
// the text begins with the UTF-8 mark: a name typed in UTF-8 is stored as
// its CP437 bytes, a character without one as '?' with a warning. Without
// either, the bytes are CP437 as they are.
TEST(Cp437, TheImportStoresCp437BytesOfUtf8Text) {
  // "Ärger€" takes 2 + 4 + 3 = 9 bytes in UTF-8 and 6 in CP437, and the three shaded blocks take 9
  // and 3. The length bytes 6 and 3, or 9 and 9, thus tell whether the text was converted before
  // it was stored.
  const std::string lines =
      "Name \xc3\x84rger\xe2\x82\xac\r\nArmorName \xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\r\n";
  const std::string warning =
      "heroform: warning: heroform.1: 1 character has no CP437 byte; read as '?'\n";
  const struct {
    const char* what;
    std::string text;
    bool utf8;
    std::string name;   // the length byte and the first six characters
    std::string armor;  // the length byte and the first three characters
    std::string warned;
  } cases[] = {
      {"--utf8 with the mark", "\xEF\xBB\xBF" + lines, true, "\x06\x8erger?", "\x03\xb0\xb1\xb2",
       warning},
      {"--utf8 without the mark", lines, true, "\x06\x8erger?", "\x03\xb0\xb1\xb2", warning},
      {"the mark alone", "\xEF\xBB\xBF" + lines, false, "\x06\x8erger?", "\x03\xb0\xb1\xb2",
       warning},
      {"neither: the bytes as they are", lines, false, "\x09\xc3\x84rger", "\x09\xe2\x96\x91", ""},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {1u, 2u, 100u}) {
      // Made before the import, so that its warning goes into the pipe, and anew for each step, so
      // that no run sees another's output.
      testing_support::StderrCapture captured;
      const RecordPatch patch = import_lines(Trickle(c.text, step), "heroform.1", false, c.utf8);
      EXPECT_EQ(captured.end(), c.warned) << c.what << ", step " << step;
      const std::uint8_t* name = patch.values.bytes.data() + field_named("Name").pos;
      // Seven bytes are the length byte and six characters; in the unconverted case they stop
      // before the three bytes of €.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), 7), c.name)
          << c.what << ", step " << step;
      const std::uint8_t* armor = patch.values.bytes.data() + field_named("ArmorName").pos;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(armor), 4), c.armor)
          << c.what << ", step " << step;
    }
  }
}

}  // namespace

namespace {

// Two bytes are one letter in two cases exactly for ASCII's letters and
// the code page's ten pairs, the Greek two among them.
TEST(Cp437, TheCasePairsAreEveryLetterWithBothCases) {
  // Holds each pair once, small letter first; the comparison below looks it up in both orders.
  std::set<std::pair<int, int>> pairs;
  for (int c = 'a'; c <= 'z'; ++c) pairs.insert({c, c - 'a' + 'A'});
  for (const auto& [small, capital] : std::vector<std::pair<int, int>>{{0x87, 0x80},
                                                                       {0x81, 0x9A},
                                                                       {0x82, 0x90},
                                                                       {0x84, 0x8E},
                                                                       {0x86, 0x8F},
                                                                       {0x91, 0x92},
                                                                       {0x94, 0x99},
                                                                       {0xA4, 0xA5},
                                                                       {0xE5, 0xE4},
                                                                       {0xED, 0xE8}}) {
    pairs.insert({small, capital});
  }
  // Goes through all 65536 combinations, so it finds a missing pair as well as one too many. A
  // letter whose capital the code page lacks, such as ê (0x88), may equal only itself.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const bool same = cp437_capital(static_cast<unsigned char>(a)) ==
                        cp437_capital(static_cast<unsigned char>(b));
      const bool pair = a == b || pairs.count({a, b}) || pairs.count({b, a});
      EXPECT_EQ(same, pair) << a << " " << b;
    }
  }
}

}  // namespace
