// The end-to-end table of text files that the import refuses for what they
// are (lines ended in CR alone, UTF-16 without a byte-order mark) and of
// the bytes that --strict refuses inside them (a NUL byte, text after the
// end-of-file byte 0x1A), with the files that look alike and are still
// read as before. Each case checks the exit code, standard output,
// standard error and every entry and byte in the directory afterwards.
// Part of heroform_cases, so it runs against the Windows build too.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/end_to_end.h"

namespace {

using namespace testing_support;

// UTF-16 of `ascii`, without a byte-order mark.
std::string utf16_unmarked(const std::string& ascii, bool big_endian) {
  std::string out;
  for (const char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

// The bytes of a literal, zero bytes inside it included.
template <std::size_t n>
std::string literal_bytes(const char (&literal)[n]) {
  return std::string(literal, n - 1);
}

// The three patterned records, record 1 with `value` stored at `pos`.
std::string players_with(std::size_t pos, std::size_t width, std::uint32_t value) {
  std::string bytes = player_file_bytes(3);
  PlayerRecord r = patterned_record(1);
  store_le(&r.bytes[pos], width, value);
  bytes.replace(kRecordSize, kRecordSize, record_bytes(r));
  return bytes;
}

std::vector<Case> text_file_cases() {
  const std::string players = player_file_bytes(3);
  const Tree game = {{"lord/", ""}, {"lord/player.dat", players}};
  const std::string cr_alone = "Name Bob\rLevel 3\r";
  const std::string cr_message =
      ": the lines end in CR alone (old Mac text); save it with CR LF or LF line ends\n";
  const std::string utf16_message =
      ": the file is UTF-16 text without a byte-order mark; save it as ANSI or UTF-8\n";
  const std::string nul_fault =
      "a NUL byte inside the line: the rest of the line would be dropped\n";
  const std::string eof_fault =
      "a 0x1A byte (Ctrl-Z) ends the file here: the text after it would not be read\n";
  const std::string kids11 = players_with(210, 2, 11);
  const std::string gems5 = players_with(156, 2, 5);
  const std::string gold5 = players_with(113, 4, 5);

  std::vector<Case> cases;
  // A text file of heroform.1 that mode W refuses with `err`: nothing changes.
  const auto refused = [&](const std::string& name, const std::vector<std::string>& args,
                           const std::string& text, const std::string& err) {
    const Tree before = plus(game, {{"heroform.1", text}});
    cases.push_back({name, args, "", before, 2, "", err, before});
  };
  // The same text on standard input.
  const auto refused_input = [&](const std::string& name, const std::vector<std::string>& args,
                                 const std::string& text, const std::string& err) {
    cases.push_back({name, args, text, game, 2, "", err, game});
  };
  // A text file of heroform.1 that mode W applies, giving the player file
  // `changed`.
  const auto applied = [&](const std::string& name, const std::vector<std::string>& args,
                           const std::string& text, const std::string& changed) {
    cases.push_back({name,
                     args,
                     "",
                     plus(game, {{"heroform.1", text}}),
                     0,
                     "",
                     "",
                     {{"lord/", ""}, {"lord/player.dat", changed}, {"heroform.1", text}}});
  };

  // Files that cannot be what they claim, refused before the player file
  // is touched, with or without --strict.
  refused("CrAloneRefused", {"W", "1", "1", "lord"}, cr_alone, "heroform: heroform.1" + cr_message);
  refused("CrAloneOneLineRefused", {"W", "1", "1", "lord"}, "Gems 5\r",
          "heroform: heroform.1" + cr_message);
  refused("CrAloneStrictRefused", {"--strict", "W", "1", "1", "lord"}, cr_alone,
          "heroform: heroform.1" + cr_message);
  refused("CrAloneDryRunRefused", {"-n", "W", "1", "1", "lord"}, cr_alone,
          "heroform: heroform.1" + cr_message);
  refused_input("CrAloneOnStandardInputRefused", {"-f", "-", "W", "1", "1", "lord"}, cr_alone,
                "heroform: standard input" + cr_message);
  refused("Utf16UnmarkedLittleEndianRefused", {"W", "1", "1", "lord"},
          utf16_unmarked("Gems 5\r\nName Bob\r\n", false), "heroform: heroform.1" + utf16_message);
  refused("Utf16UnmarkedBigEndianRefused", {"W", "1", "1", "lord"},
          utf16_unmarked("Gems 5\r\nName Bob\r\n", true), "heroform: heroform.1" + utf16_message);
  refused("Utf16UnmarkedWithoutLineEndRefused", {"W", "1", "1", "lord"},
          utf16_unmarked("Gems 5", false), "heroform: heroform.1" + utf16_message);
  refused("Utf16UnmarkedLongFileRefused", {"--strict", "W", "1", "1", "lord"},
          utf16_unmarked(std::string(500, ' ') + "Gems 5\r\n", true),
          "heroform: heroform.1" + utf16_message);
  refused_input("Utf16UnmarkedOnStandardInputRefused", {"-f", "-", "W", "1", "1", "lord"},
                utf16_unmarked("Gems 5\r\n", false), "heroform: standard input" + utf16_message);

  // Alike, but what they claim: read as before.
  applied("CrInsideLinesWithLineFeeds", {"W", "1", "1", "lord"}, "Ge\rms 5\r\n\r", gems5);
  applied("ZeroBytesAfterTheFirstLine", {"W", "1", "1", "lord"},
          "Gems 5\r\n" + std::string(400, '\0'), gems5);
  applied("ZeroBytesInEveryOtherPlaceOfTwoBytes", {"W", "1", "1", "lord"}, literal_bytes("G\0e"),
          players);
  applied("LetterThenZeroBytes", {"W", "1", "1", "lord"}, "G" + std::string(400, '\0'), players);

  // --strict: a NUL byte inside a line, and text after a 0x1A byte, are
  // faults; a 0x1A followed by padding only, and a line of exactly 80
  // characters, are not. Without --strict the same files apply as before.
  refused("StrictNulInsideANumber", {"--strict", "W", "1", "1", "lord"},
          literal_bytes("GoldInBank 5\0"
                        "000\r\n"),
          "heroform: heroform.1:1: " + nul_fault);
  refused("StrictNulInsideAName", {"--strict", "W", "1", "1", "lord"},
          literal_bytes("Gems 5\r\nName Bob\0by\r\n"), "heroform: heroform.1:2: " + nul_fault);
  refused("StrictNulAtTheEndOfALine", {"--strict", "W", "1", "1", "lord"},
          literal_bytes("Gems 5\0\r\n"), "heroform: heroform.1:1: " + nul_fault);
  refused_input("StrictNulOnStandardInput", {"--strict", "-f", "-", "W", "1", "1", "lord"},
                literal_bytes("Name Bob\0by\r\n"), "heroform: standard input:1: " + nul_fault);
  refused("StrictTextAfterTheEndOfFileByte", {"--strict", "W", "1", "1", "lord"},
          "Kids 11\r\n\x1aGems 55\r\n", "heroform: heroform.1:2: " + eof_fault);
  refused("StrictEndOfFileByteInsideALine", {"--strict", "W", "1", "1", "lord"},
          "Kids 11\r\nGems 5\x1a"
          "5\r\n",
          "heroform: heroform.1:2: " + eof_fault);
  refused("StrictTextFarAfterTheEndOfFileByte", {"--strict", "W", "1", "1", "lord"},
          "Kids 11\r\n\x1a" + std::string(100000, '\0') + "x",
          "heroform: heroform.1:2: " + eof_fault);
  refused("StrictNulAndTextAfterTheEnd", {"--strict", "W", "1", "1", "lord"},
          literal_bytes("Kids 1\0"
                        "1\r\n\x1aGems 55"),
          "heroform: heroform.1:1: " + nul_fault + "heroform: heroform.1:2: " + eof_fault);
  refused("StrictLineOfEightyOneCharacters", {"--strict", "W", "1", "1", "lord"},
          "Kids 11\r\nRealName " + std::string(72, 'r') + "\r\n",
          "heroform: heroform.1:2: longer than 80 characters: the rest would be read as a line "
          "of its own\n");
  applied("StrictEndOfFileByteThenPadding", {"--strict", "W", "1", "1", "lord"},
          literal_bytes("Kids 11\r\n\x1a\x1a\0 \t\r\n"), kids11);
  applied("StrictEndOfFileByteAtTheEnd", {"--strict", "W", "1", "1", "lord"}, "Kids 11\r\n\x1a",
          kids11);
  applied("StrictLinesOfEightyCharacters", {"--strict", "W", "1", "1", "lord"},
          "RealName " + std::string(71, 'r') + "\r\nKids 11" + std::string(73, ' ') + "\r\n" +
              "RealName " + std::string(71, 'r') + "\n",
          kids11);
  applied("NulInsideANumberWithoutStrict", {"W", "1", "1", "lord"},
          literal_bytes("GoldInBank 5\0"
                        "000\r\n"),
          gold5);
  applied("TextAfterTheEndOfFileByteWithoutStrict", {"W", "1", "1", "lord"},
          "Kids 11\r\n\x1aGems 55\r\n", kids11);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(TextFiles, EndToEnd, testing::ValuesIn(text_file_cases()), case_name);

}  // namespace
