// The words of a line of --apply, split and unquoted as a shell does.

#include "text/shell_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A # starts a comment only at the beginning of a word, so a#b stays whole. Inside double quotes a
// backslash escapes only $, `, " and itself; before n or a it is kept.
TEST(ShellWords, SplitAndUnquoted) {
  const struct {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"# all of it a comment", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {"a#b #c d", {"a#b"}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"'' \"\" x", {"", "", "x"}},
      {"a'b c'd", {"ab cd"}},
      {"'it'\\''s'", {"it's"}},
      {"'\\n $x \"'", {"\\n $x \""}},
      {"\"\\$ \\` \\\" \\\\ \\n \\a\"", {"$ ` \" \\ \\n \\a"}},
      {"\"'\"", {"'"}},
      {"a\\ b \\#c \\'d", {"a b", "#c", "'d"}},
      {"$HOME `x` * ~ a|b;c<d>e&f(g)", {"$HOME", "`x`", "*", "~", "a|b;c<d>e&f(g)"}},
      {"--set 'Name=Sir Bob' @\x8e\x84", {"--set", "Name=Sir Bob", "@\x8e\x84"}},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto words = split_words(c.line, &why);
    // Stops the test on a refusal, because the next line dereferences `words`.
    ASSERT_TRUE(words) << c.line << ": " << why;
    EXPECT_EQ(*words, c.words) << c.line;
  }
}

// An escaped quote does not close its string, so "a\" counts as open.
TEST(ShellWords, RefusesWhatAShellWouldNotClose) {
  const struct {
    std::string line;
    std::string why;
  } cases[] = {
      {"'a", "a ' that is not closed"},         {"a 'b c", "a ' that is not closed"},
      {"\"a", "a \" that is not closed"},       {"\"a\\\"", "a \" that is not closed"},
      {"a\\", "a '\\' at the end of the line"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(split_words(c.line, &why)) << c.line;
    // The reason is compared word for word, so rewording a message means changing these cases too.
    EXPECT_EQ(why, c.why) << c.line;
  }
}

}  // namespace
