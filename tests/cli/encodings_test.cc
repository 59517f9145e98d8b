// The run's encodings as chosen from the user's environment and the
// options, on both systems, and the message for a name that a Windows
// command line's backslash before a quote has run on. The command line is
// the parser's, so that the options are read as a run reads them.
#include "cli/encodings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/swallowed_quote.h"

namespace {

Invocation parsed(std::vector<std::string> words) {
  words.insert(words.begin(), "heroform");
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parse_command_line(argv);
}

TEST(Encodings, TheEnvironmentDecidesWhereNoOptionDoes) {
  const struct {
    const char* what;
    std::vector<std::string> option;
    bool user_text_utf8;
    bool arguments_are_characters;  // Windows
    Encodings want;                 // arguments, reports, files
  } cases[] = {
      {"POSIX, C locale", {}, false, false, {false, false, false}},
      {"POSIX, C locale, --utf8", {"--utf8"}, false, false, {true, true, true}},
      {"POSIX, C locale, --cp437", {"--cp437"}, false, false, {false, false, false}},
      {"POSIX, UTF-8 locale", {}, true, false, {true, true, false}},
      {"POSIX, UTF-8 locale, --utf8", {"--utf8"}, true, false, {true, true, true}},
      {"POSIX, UTF-8 locale, --cp437", {"--cp437"}, true, false, {false, false, false}},
      {"Windows, a pipe", {}, false, true, {true, false, false}},
      {"Windows, a pipe, --utf8", {"--utf8"}, false, true, {true, true, true}},
      {"Windows, a pipe, --cp437", {"--cp437"}, false, true, {true, false, false}},
      {"Windows, a UTF-8 console", {}, true, true, {true, true, false}},
      {"Windows, a UTF-8 console, --cp437", {"--cp437"}, true, true, {true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words = c.option;
    for (const char* w : {"--list", "lord"}) words.push_back(w);
    const Invocation job = parsed(words);
    ASSERT_EQ(job.error, "");
    const Encodings got = choose_encodings(job, c.user_text_utf8, c.arguments_are_characters);
    EXPECT_EQ(got.arguments_utf8, c.want.arguments_utf8);
    EXPECT_EQ(got.reports_utf8, c.want.reports_utf8);
    EXPECT_EQ(got.files_utf8, c.want.files_utf8);
  }
}

TEST(Encodings, TheMarkGoesWithJsonAndCsvAlone) {
  EXPECT_EQ(parsed({"--list", "--bom", "lord"}).error, "option --bom: only with --json or --csv");
  EXPECT_EQ(parsed({"--get", "Name", "--bom", "lord", "0"}).error,
            "option --bom: only with --json or --csv");
  EXPECT_TRUE(parsed({"--list", "--csv", "--bom", "lord"}).bom);
  EXPECT_TRUE(parsed({"--get", "Name", "--json", "--bom", "lord", "0"}).bom);
  EXPECT_EQ(parsed({"--utf8", "--cp437", "--list", "lord"}).error,
            "options --utf8 and --cp437: one at a time");
}

TEST(Encodings, AQuoteInANameIsTheBackslashBeforeAClosingQuoteOnWindowsAlone) {
  const std::string tail =
      "': holds a double quote, which no name can: a backslash just before a closing quote "
      "makes the quote part of the word, with what follows it; end the name without that "
      "backslash (\"";
  EXPECT_EQ(swallowed_quote("C:\\My Games\\LORD\"", true),
            "'C:\\My Games\\LORD\"" + tail +
                "C:\\My Games\\LORD\") or double it (\"C:\\My Games\\LORD\\\\\")");
  // The words after it ran on into it.
  EXPECT_EQ(swallowed_quote("C:\\LORD\" 5 7", true),
            "'C:\\LORD\" 5 7" + tail + "C:\\LORD\") or double it (\"C:\\LORD\\\\\")");
  EXPECT_EQ(swallowed_quote("C:\\My Games\\LORD", true), "");
  // A POSIX name may hold a quote.
  EXPECT_EQ(swallowed_quote("lord\"s", false), "");
}

}  // namespace
