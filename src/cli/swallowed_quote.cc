#include "cli/swallowed_quote.h"

std::string swallowed_quote(std::string_view word, bool names_hold_no_quote) {
  const std::size_t quote = word.find('"');
  if (!names_hold_no_quote || quote == std::string_view::npos) return "";
  // The name as it was meant: up to the quote, without its last backslash.
  std::string_view meant = word.substr(0, quote);
  while (meant.size() > 1 && meant.back() == ' ') meant.remove_suffix(1);
  const std::string name(meant);
  return "'" + std::string(word) +
         "': holds a double quote, which no name can: a backslash just before a closing quote "
         "makes the quote part of the word, with what follows it; end the name without that "
         "backslash (\"" +
         name + "\") or double it (\"" + name + "\\\\\")";
}
