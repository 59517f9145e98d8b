/*
 * Walks the line once, building a word from plain, escaped and quoted pieces until a blank or the
 * end of the line closes it. Pieces that touch join: a'b c'"d" gives the single word ab cd. On
 * failure the words found so far are dropped, and `why` must point to a string.
 */
#include "text/shell_words.h"

std::optional<std::vector<std::string>> split_words(std::string_view line, std::string* why) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word is begun, though it may be empty ('')
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is emptied before reuse.
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '#' && !in_word) {
      break;
    } else if (c == '\\') {
      if (i + 1 == line.size()) {
        *why = "a '\\' at the end of the line";
        return std::nullopt;
      }
      word += line[i + 1];
      in_word = true;
      i += 2;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) {
        *why = "a ' that is not closed";
        return std::nullopt;
      }
      word.append(line.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        // A backslash before any other character stays: "\$\n" gives $\n, with the second
        // backslash kept.
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("$`\"\\").find(line[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += line[i++];
      }
      if (i == line.size()) {
        *why = "a \" that is not closed";
        return std::nullopt;
      }
      in_word = true;
      ++i;
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}
