// The command line's checks: the input, cut at its zero bytes, is the
// arguments after the program name. Beside the sanitizers' own checks, the
// outcome must be the one that the rules give, with the numbers read by
// the C library's strtol as the second opinion.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "util/ascii.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "command line fuzz: %s\n", what);
  std::abort();
}

// A whole decimal number from low to high, with white space around it.
bool number(const std::string& text, long low, long high, long* value) {
  const char* start = text.c_str();
  while (ascii::is_space(*start)) ++start;
  if (*start != '+' && *start != '-' && (*start < '0' || *start > '9')) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE) return false;
  while (ascii::is_space(*end)) ++end;
  return *end == '\0' && *value >= low && *value <= high;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words{"heroform"};
  std::string word;
  for (std::size_t i = 0; i < size && words.size() < 8; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0 && words.size() < 8) words.push_back(word);
  std::vector<const char*> args;
  for (const std::string& w : words) args.push_back(w.c_str());

  const Invocation run = parse_command_line(args);
  using Action = Invocation::Action;
  if (words.size() >= 2 && (words[1] == "-h" || words[1] == "--help")) {
    if (run.action != Action::help) fail("help not seen");
    return 0;
  }
  if (words.size() >= 2 && words[1] == "--version") {
    if (run.action != Action::version) fail("version not seen");
    return 0;
  }
  // Options may stand anywhere: a word that is one ('-' and a letter, or
  // "--" and anything) is checked by the unit tests, and here only that
  // nothing breaks.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    const char up = w.size() > 1 ? ascii::to_upper(w[1]) : '\0';
    if (w.size() > 1 && w[0] == '-' && (w[1] == '-' || (up >= 'A' && up <= 'Z'))) return 0;
  }
  if (words.size() < 5) {
    if (run.action != Action::usage || !run.error.empty()) fail("too few arguments not refused");
    return 0;
  }
  const std::string& mode = words[1];
  long node = 0;
  long account = 0;
  const bool good = (mode == "R" || mode == "r" || mode == "W" || mode == "w") &&
                    number(words[2], -32768, 32767, &node) && number(words[3], 0, 32767, &account);
  if (!good) {
    if (run.action != Action::usage || run.error.empty()) fail("a wrong argument let through");
    return 0;
  }
  const Action want = mode == "R" || mode == "r" ? Action::export_record : Action::import_record;
  if (run.action != want || !run.error.empty()) fail("a good command line refused");
  if (run.node != node || run.account != account) fail("numbers read wrong");
  std::string dir = words[4];
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (run.dir != dir) fail("directory wrong");
  return 0;
}
