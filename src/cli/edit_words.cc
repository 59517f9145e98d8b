/*
 * Turns the words of one change into parsed edits, conditions and account choices. For a line of
 * text, split_edit_line first sorts the words into EditTexts; read_edit_texts parses such texts
 * into EditWords, and edit_texts_in_cp437 then replaces their values in place with the record's
 * bytes. The first two report a refusal as a returned string, empty on success, while the last
 * throws Failure.
 */
#include "cli/edit_words.h"

#include "text/cp437.h"
#include "text/reports.h"
#include "text/shell_words.h"
#include "util/failure.h"

namespace {

// "option --set 'TEXT'", the text on one line.
std::string option_text(std::string_view option, std::string_view text) {
  return "option " + std::string(option) + " '" + echoed(text) + "'";
}

bool read_conditions(const std::vector<std::string>& texts, std::string_view option,
                     std::vector<Condition>& into, std::string& why) {
  // Stops at the first text refused; conditions read before it stay in `into`.
  for (const std::string& text : texts) {
    auto condition = parse_condition(text, &why);
    if (!condition) {
      why = option_text(option, text) + ": " + why;
      return false;
    }
    into.push_back(std::move(*condition));
  }
  return true;
}

// The value of a line's option, from "--name=value" or the next word.
bool line_option(const std::vector<std::string>& words, std::size_t& at, std::string_view name,
                 std::string* value) {
  const std::string& word = words[at];
  // The length test keeps the index of '=' inside the word. "--set=" passes with an empty value,
  // while "--settle" fails because '=' must follow the name directly.
  if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
    *value = word.substr(name.size() + 1);
    return true;
  }
  // An option that is the last word has no value and is not matched, so split_edit_line refuses it
  // like an unknown option. Otherwise the next word is the value whatever it looks like: in "--set
  // --where", "--where" is the edit's text.
  if (word != name || at + 1 == words.size()) return false;
  *value = words[++at];
  return true;
}

}  // namespace

std::string read_edit_texts(const EditTexts& texts, EditWords& line) {
  std::string why;
  for (const std::string& text : texts.set) {
    auto edit = parse_edit(text, &why);
    if (!edit) return option_text("--set", text) + ": " + why;
    line.edits.push_back(std::move(*edit));
  }
  if (!read_conditions(texts.where, "--where", line.where, why) ||
      !read_conditions(texts.require, "--require", line.require, why)) {
    return why;
  }
  for (const std::string& word : texts.accounts) {
    const auto choice = parse_account(word);
    if (!choice) {
      return "account '" + echoed(word) +
             "': must be N, N-M, all or @NAME, with N and M from 0 to 32767";
    }
    line.accounts.push_back(*choice);
  }
  return "";
}

std::string split_edit_line(std::string_view line, EditTexts& texts) {
  std::string why;
  const auto words = split_words(line, &why);
  if (!words) return why;
  for (std::size_t at = 0; at < words->size(); ++at) {
    const std::string& word = (*words)[at];
    std::string value;
    if (line_option(*words, at, "--set", &value)) {
      texts.set.push_back(std::move(value));
    } else if (line_option(*words, at, "--where", &value)) {
      texts.where.push_back(std::move(value));
    } else if (line_option(*words, at, "--require", &value)) {
      texts.require.push_back(std::move(value));
    } else if (word.starts_with("-") && word.size() > 1) {
      return "'" + echoed(word) +
             "': a line holds --set EDIT, --where COND, --require COND and accounts";
    } else {
      // A lone "-" lands here too and is left for parse_account to judge.
      texts.accounts.push_back(word);
    }
  }
  return "";
}

// Run this once for each change: a second call would unescape and convert texts that are bytes
// already.
void edit_texts_in_cp437(EditWords& line, bool utf8) {
  const auto bytes = [utf8](std::string_view text, const std::string& what) {
    const std::string meant = unescaped_text(text);
    if (!utf8) return meant;
    std::size_t unmapped = 0;
    std::string cp437 = utf8_to_cp437(meant, &unmapped);
    if (unmapped > 0) {
      throw Failure(what, "holds a character that has no CP437 byte; nothing changed");
    }
    return cp437;
  };
  const std::string at = line.place.empty() ? "" : line.place + ": ";
  for (AccountChoice& choice : line.accounts) {
    if (choice.name.empty()) continue;
    // The message needs `given` as the user typed it, so `given` is replaced only after the name
    // has been converted.
    choice.name = bytes(choice.name, at + "account '@" + echoed(choice.given) + "'");
    choice.given = shown_text(choice.name, utf8);
  }
  for (FieldEdit& edit : line.edits) {
    if (edit.op == FieldEdit::Op::assign) {
      edit.value = bytes(edit.value, at + option_text("--set", edit.text));
    }
  }
  for (auto [conditions, option] :
       {std::pair{&line.where, "--where"}, {&line.require, "--require"}}) {
    for (Condition& c : *conditions) c.value = bytes(c.value, at + option_text(option, c.text));
  }
}
