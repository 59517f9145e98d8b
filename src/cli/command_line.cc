#include "cli/command_line.h"

#include <optional>
#include <string_view>

#include "platform/file.h"
#include "text/hero_form.h"
#include "util/ascii.h"

// The usage text is the start of the help text, both fixed at compile time.
#define HEROFORM_USAGE                                                    \
  "HEROFORM - exports a LORD player record to text and imports it back\n" \
  "Syntax: HEROFORM R/W nodenum acctnum lorddir\n"                        \
  "        R for read from PLAYER.DAT, W for Write\n"                     \
  "        nodenum is an integer\n"                                       \
  "        acctnum is an integer\n"                                       \
  "        lorddir is the path to the LORD directory\n"

const char kUsageText[] = HEROFORM_USAGE;

const char kHelpText[] = HEROFORM_USAGE
    "\n"
    "Usage: heroform [options] R|W nodenum acctnum lorddir\n"
    "       heroform --list lorddir\n"
    "\n"
    "Options, before the mode:\n"
    "  -f FILE, --file=FILE  the text file is FILE instead of heroform.<nodenum>;\n"
    "                        - is standard output for R, standard input for W\n"
    "  -n, --dry-run         W: change nothing; print 'Key old -> new' for each\n"
    "                        field that would change\n"
    "  --strict              W: refuse every line that would not be applied as\n"
    "                        written, and a lock file that cannot be created\n"
    "  --list                print each account: number, name, level, tab-separated\n"
    "  -h, --help            this text\n"
    "  --version             the version\n"
    "\n"
    "Exit codes:\n"
    "  0  the job was done\n"
    "  1  the command line was wrong; the usage text was printed\n"
    "  2  the job could not be done; standard error says why; no file was changed\n"
    "  3  the player file holds no record for the account; no file was changed\n";

namespace {

// A whole decimal number from `low` to `high`: white space, an optional
// sign, digits, white space, and nothing else.
std::optional<long> whole_number(std::string_view text, long low, long high) {
  std::size_t i = 0;
  while (i < text.size() && ascii::is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits = i;
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value <= high + 1L) value = value * 10 + (text[i] - '0');  // beyond is out of range anyway
  }
  if (i == digits) return std::nullopt;
  while (i < text.size() && ascii::is_space(text[i])) ++i;
  if (i != text.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < low || value > high) return std::nullopt;
  return value;
}

Invocation refuse(std::string error) {
  Invocation refused;
  refused.error = std::move(error);
  return refused;
}

void append_separator(std::string& dir) {
  if (!dir.empty() && dir.back() != platform::kSeparator) dir += platform::kSeparator;
}

}  // namespace

Invocation parse_command_line(std::span<const char* const> args) {
  Invocation run;
  if (args.size() >= 2) {
    const std::string_view first = args[1];
    if (first == "-h" || first == "--help") run.action = Invocation::Action::help;
    if (first == "--version") run.action = Invocation::Action::version;
    if (run.action != Invocation::Action::usage) return run;
  }

  // The options come before the mode; the first other word is the mode.
  std::size_t at = args.empty() ? 0 : 1;  // past the program name, if there is one
  bool list = false;
  bool file_given = false;
  for (; at < args.size(); ++at) {
    const std::string_view word = args[at];
    if (word == "-f" || word.starts_with("--file=")) {
      if (word == "-f" && at + 1 == args.size()) return refuse("option -f: needs a file name");
      run.text_file = word == "-f" ? args[++at] : word.substr(7);
      if (run.text_file.empty()) return refuse("option -f: needs a file name");
      // The lock file's name is the file's with its last character made X:
      // a name that ends in X (in either case) would be its own lock file,
      // which the lock's take-over would delete.
      if (run.text_file.back() == 'X' || run.text_file.back() == 'x') {
        return refuse("option -f: '" + run.text_file +
                      "' ends in X and would be its own lock file; choose another name");
      }
      file_given = true;
    } else if (word == "-n" || word == "--dry-run") {
      run.dry_run = true;
    } else if (word == "--strict") {
      run.strict = true;
    } else if (word == "--list") {
      list = true;
    } else {
      break;
    }
  }
  const std::span<const char* const> rest = args.subspan(at);

  if (list) {
    if (file_given || run.dry_run || run.strict) {
      return refuse("option --list: takes no -f, --dry-run or --strict");
    }
    if (rest.empty()) return run;  // no directory: the usage text
    run.action = Invocation::Action::list;
    run.dir = rest[0];
    append_separator(run.dir);
    return run;
  }
  if (rest.size() < 4) return run;

  const std::string_view mode = rest[0];
  if (mode == "R" || mode == "r") {
    run.action = Invocation::Action::export_record;
  } else if (mode == "W" || mode == "w") {
    run.action = Invocation::Action::import_record;
  } else {
    return refuse("mode '" + std::string(mode) + "': must be R or W");
  }
  if (run.action == Invocation::Action::export_record && (run.dry_run || run.strict)) {
    return refuse(std::string(run.dry_run ? "option --dry-run" : "option --strict") +
                  ": only for mode W");
  }
  const auto node = whole_number(rest[1], -32768, 32767);
  if (!node) {
    return refuse("nodenum '" + std::string(rest[1]) +
                  "': must be a whole number from -32768 to 32767");
  }
  const auto account = whole_number(rest[2], 0, 32767);
  if (!account) {
    return refuse("acctnum '" + std::string(rest[2]) + "': must be a whole number from 0 to 32767");
  }
  run.node = static_cast<std::int16_t>(*node);
  run.account = static_cast<std::int16_t>(*account);
  run.dir = rest[3];
  append_separator(run.dir);
  return run;
}

std::string text_file_name(const Invocation& job) {
  return job.text_file.empty() ? hero_form_name(job.node) : job.text_file;
}
