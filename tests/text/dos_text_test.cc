#include "text/dos_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A value ends before the first byte that ends a string in the record or
// would start a line or end the file; every other byte stays.
TEST(DosText, LineTextEndsBeforeNulLineEndsAndTheEndOfFileByte) {
  const struct {
    std::string chars;
    std::string text;
  } cases[] = {
      {"", ""},
      {"Axe", "Axe"},
      {"Axe\nHitMax 32000", "Axe"},
      {"Axe\r\nHitMax 32000", "Axe"},
      {"Axe\rHitMax 32000", "Axe"},
      {"Axe\x1aHitMax", "Axe"},
      {std::string("Axe\0\nHitMax", 11), "Axe"},
      {"\nAxe", ""},
      {"\x1a", ""},
      {"a\tb\x1b[31m\x7f\x01\x19\x1b\xff ", "a\tb\x1b[31m\x7f\x01\x19\x1b\xff "},
  };
  for (const auto& c : cases) EXPECT_EQ(line_text(c.chars), c.text) << c.chars;
}

std::vector<std::string> pieces_of(const std::string& bytes) {
  DosTextReader reader(MemorySource{bytes});
  std::vector<std::string> pieces;
  for (;;) {
    std::string_view piece;
    bool more = false;
    EXPECT_EQ(reader.next(&piece, &more), 0);
    if (!more) break;
    pieces.emplace_back(piece);
  }
  return pieces;
}

TEST(DosText, ReadsPiecesAsDosTextMode) {
  using P = std::vector<std::string>;
  const std::string eighty(80, 'a');
  const struct {
    const char* what;
    std::string bytes;
    P pieces;
  } cases[] = {
      {"empty file", "", P{}},
      {"LF lines", "a\nbc\n", P{"a\n", "bc\n"}},
      {"CR LF lines", "a\r\nbc\r\n", P{"a\n", "bc\n"}},
      {"CR anywhere", "a\rb\r\r\n", P{"ab\n"}},
      {"last line without LF", "a\nlast", P{"a\n", "last"}},
      {"0x1A ends the file",
       "a\nb\x1a"
       "c\nd\n",
       P{"a\n", "b"}},
      {"0x1A at the start",
       "\x1a"
       "a\n",
       P{}},
      {"100 characters", std::string(80, 'x') + std::string(20, 'y') + "\n",
       P{std::string(80, 'x'), std::string(20, 'y') + "\n"}},
      {"exactly 80 then LF", eighty + "\n", P{eighty, "\n"}},
      {"CRs do not count", std::string(40, '\r') + eighty + "\n", P{eighty, "\n"}},
      {"NUL ends a piece's text", std::string("Name Bo\0b\nnext\n", 15), P{"Name Bo", "next\n"}},
      {"blank lines", "\n\r\n\n", P{"\n", "\n", "\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces_of(c.bytes), c.pieces) << c.what;
}

TEST(DosText, PiecesCrossTheReadBuffer) {
  // Lines that straddle the reader's 64 KiB buffer come out whole.
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; bytes.size() < 200000; ++i) {
    const std::string line =
        "Key" + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 70), 'v');
    bytes += line + "\r\n";
    expected.push_back(line + "\n");
  }
  EXPECT_EQ(pieces_of(bytes), expected);
}

// Any source of bytes, handed out a few at a time (standard input comes
// so); and whether each piece ended its line, also where a NUL byte cut
// its text short.
TEST(DosText, ReadsAnySourceAndTellsWhereLinesEnd) {
  const std::string bytes = "ab\r\n" + std::string(85, 'x') + std::string("\nn\0ul\nlast", 10);
  std::size_t at = 0;
  DosTextReader reader([&](std::span<char> buffer, std::size_t* got) {
    *got = std::min<std::size_t>({3, buffer.size(), bytes.size() - at});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), *got, buffer.begin());
    at += *got;
    return 0;
  });
  std::vector<std::pair<std::string, bool>> got;
  for (;;) {
    std::string_view piece;
    bool more = false;
    ASSERT_EQ(reader.next(&piece, &more), 0);
    if (!more) break;
    got.emplace_back(piece, reader.ended_line());
  }
  const std::vector<std::pair<std::string, bool>> want = {{"ab\n", true},
                                                          {std::string(80, 'x'), false},
                                                          {"xxxxx\n", true},
                                                          {"n", true},
                                                          {"last", false}};
  EXPECT_EQ(got, want);
}

}  // namespace

namespace {

// A source that hands out `bytes` `step` bytes at a time, as a pipe may.
DosTextReader::Source trickle(const std::string& bytes, std::size_t step) {
  auto at = std::make_shared<std::size_t>(0);
  return [bytes, step, at](std::span<char> buffer, std::size_t* got) {
    *got = std::min({step, buffer.size(), bytes.size() - *at});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(*at), *got, buffer.begin());
    *at += *got;
    return 0;
  };
}

// The file's first bytes, gathered from however many reads it takes, and
// then every piece as without the look ahead.
TEST(DosText, PeekGathersTheFirstBytesAndKeepsThem) {
  const std::string bytes = "Gems 5\r\n" + std::string(100, 'x') + "\nlast";
  for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1 << 20}}) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{5}, std::size_t{320}}) {
      DosTextReader reader(trickle(bytes, step));
      std::string_view head;
      ASSERT_EQ(reader.peek(n, &head), 0);
      EXPECT_EQ(head, bytes.substr(0, n)) << step << " " << n;
      std::vector<std::string> pieces;
      for (;;) {
        std::string_view piece;
        bool more = false;
        ASSERT_EQ(reader.next(&piece, &more), 0);
        if (!more) break;
        pieces.emplace_back(piece);
      }
      EXPECT_EQ(pieces, (std::vector<std::string>{"Gems 5\n", std::string(80, 'x'),
                                                  std::string(20, 'x') + "\n", "last"}))
          << step << " " << n;
    }
  }
}

// What the reader tells of the whole text once it is read: whether its
// lines end in CR alone, and whether a 0x1A byte ended it with more than
// padding after it, however far (beyond the reader's buffer).
TEST(DosText, TellsCrAloneAndTextAfterTheEnd) {
  const struct {
    const char* what;
    std::string bytes;
    bool cr_alone;
    bool text_after;
  } cases[] = {
      {.what = "empty", .bytes = "", .cr_alone = false, .text_after = false},
      {.what = "CR LF lines", .bytes = "a\r\nb\r\n", .cr_alone = false, .text_after = false},
      {.what = "LF lines", .bytes = "a\nb", .cr_alone = false, .text_after = false},
      {.what = "CR alone", .bytes = "a\rb\r", .cr_alone = true, .text_after = false},
      {.what = "one CR and no line end", .bytes = "a\r", .cr_alone = true, .text_after = false},
      {.what = "a CR and a LF far apart",
       .bytes = "a\rb" + std::string(70000, 'c') + "\n",
       .cr_alone = false,
       .text_after = false},
      {.what = "no line end at all", .bytes = "a", .cr_alone = false, .text_after = false},
      {.what = "CR alone, then 0x1A and LF lines",
       .bytes = "a\r\x1a\nb\n",
       .cr_alone = true,
       .text_after = true},
      {.what = "0x1A at the end", .bytes = "a\r\n\x1a", .cr_alone = false, .text_after = false},
      {.what = "0x1A then padding",
       .bytes = std::string("a\n\x1a\x1a\0 \t\r\n", 10),
       .cr_alone = false,
       .text_after = false},
      {.what = "0x1A then text",
       .bytes = "a\n\x1a"
                "b",
       .cr_alone = false,
       .text_after = true},
      {.what = "0x1A then text beyond the buffer",
       .bytes = "a\n\x1a" + std::string(70000, ' ') + "b",
       .cr_alone = false,
       .text_after = true},
      {.what = "0x1A inside a line",
       .bytes = "ab\x1a"
                "cd\n",
       .cr_alone = false,
       .text_after = true},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {std::size_t{2}, std::size_t{1 << 20}}) {
      DosTextReader reader(trickle(c.bytes, step));
      for (;;) {
        std::string_view piece;
        bool more = false;
        ASSERT_EQ(reader.next(&piece, &more), 0);
        if (!more) break;
      }
      bool text = false;
      ASSERT_EQ(reader.text_after_end(&text), 0);
      EXPECT_EQ(reader.lines_end_in_cr_alone(), c.cr_alone) << c.what;
      EXPECT_EQ(text, c.text_after) << c.what;
    }
  }
}

}  // namespace
