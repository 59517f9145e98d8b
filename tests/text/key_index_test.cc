#include "text/key_index.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

std::string with_case(std::string_view key, char (*change)(char)) {
  std::string text(key);
  for (char& c : text) c = change(c);
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Every key of the field table, in any letter case, alone or before a
// value: the field itself when the import reads it back, else none.
TEST(KeyLookUp, EveryKeyInAnyCaseFindsItsOwnFieldOrNoneWhenNotReadBack) {
  for (const Field& f : player_fields) {
    const std::string spellings[] = {std::string(f.key), with_case(f.key, lower),
                                     with_case(f.key, upper)};
    for (const std::string& key : spellings) {
      for (const std::string& text : {key, key + " 12", key + "  x y"}) {
        SCOPED_TRACE(text);
        std::size_t key_end = 999;
        const Field* found = find_read_back(text, &key_end);
        if (!f.read_back) {
          EXPECT_EQ(found, nullptr);
          continue;
        }
        EXPECT_EQ(found, &f);
        EXPECT_EQ(key_end, f.key.size());
      }
    }
  }
}

// The key is the text up to its first space, and only the whole of it,
// compared ignoring the case of A-Z alone, matches a key.
TEST(KeyLookUp, OnlyTheWholeTextBeforeTheFirstSpaceIsTheKey) {
  const struct {
    std::string text;
    const char* key;  // the field found, or null
  } cases[] = {
      {"gEmS 5", "Gems"},
      {"Inn 1", "Inn"},
      {"ThievingSkillsLeft 9", "ThievingSkillsLeft"},
      {"Gems", "Gems"},
      {"Gems ", "Gems"},
      {"Gem 5", nullptr},
      {"GemsX 5", nullptr},
      {"ThievingSkillsLeftX 9", nullptr},
      {"Gems\t5", nullptr},
      {"Gems\n", nullptr},
      {"Gems\r\n", nullptr},
      {std::string("Gems\0 5", 7), nullptr},
      {" Gems 5", nullptr},
      {"", nullptr},
      {" ", nullptr},
      {"Account 5", nullptr},
      {"RealName Someone", nullptr},
      {std::string(200, 'a'), nullptr},
      {"G\xc5ms 5", nullptr},
      {"G\x05ms 5", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t key_end = 999;
    const Field* found = find_read_back(c.text, &key_end);
    if (c.key == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, c.key);
    EXPECT_EQ(key_end, std::string_view(c.key).size());
  }
}

}  // namespace
