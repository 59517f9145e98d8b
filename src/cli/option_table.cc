/*
 * Holds the tables of options and jobs and derives from them the option lookup, the usage lines
 * and the option help. A set of jobs is a bit mask: a row's `jobs` say which jobs take the option,
 * its `asks` which job the option itself selects. usage_lines walks kJobs, lets usage_line collect
 * the options of each job and passes the result to wrap; option_help walks kOptions and shares
 * spelled and wrap. The tables are constants, so a result depends only on them and the arguments.
 */
#include "cli/option_table.h"

#include <array>

namespace {

constexpr Jobs kFileText = kExport | kImport;
// kAddAccount stays out of this set, which is why --strict, listed for kEdits, applies to
// --add-account and --dry-run does not.
constexpr Jobs kChanges = kImport | kSet | kApply | kImportRows;
// The jobs that change records of the player file as edits say.
constexpr Jobs kEdits = kChanges | kAddAccount;

// name, letter, argument, the jobs that take it, the job it asks for, repeats,
// group, help.
constexpr auto kOptions = std::to_array<OptionRow>({
    {"--file", 'f', "FILE", kFileText, 0, false, "",
     "the text file is FILE instead of heroform.<nodenum>; - is standard "
     "output for R, standard input for W"},
    {"--dry-run", 'n', "", kChanges | kRestore, 0, false, "",
     "change nothing; print 'Key old -> new' for each field that would change (for W, --set, "
     "--apply and --import, then a line of totals)"},
    {"--strict", 0, "", kEdits, 0, false, "",
     "refuse everything that would not be applied as written, and a lock file "
     "that cannot be created"},
    {"--get", 0, "KEY[,KEY...]", kGet, kGet, false, "",
     "print the values of the keys, tab-separated, a line for each account"},
    {"--set", 0, "EDIT", kSet | kAddAccount, kSet, true, "",
     "change a field of each account, under one lock"},
    {"--clamp", 0, "", kSet | kApply, 0, false, "",
     "hold a result of += or -= beyond its field's range at the range, with a warning, instead "
     "of refusing the change"},
    {"--where", 0, "COND", kSet | kGet | kList, 0, true, "", "only the accounts that meet COND"},
    {"--require", 0, "COND", kSet, 0, true, "", "every account must meet COND, or nothing changes"},
    {"--apply", 0, "FILE", kApply, kApply, false, "",
     "each line of FILE (- for standard input) holds the words of one --set; "
     "all lines or none are applied, under one lock"},
    {"--to-account", 0, "", kImport, 0, false, "",
     "apply the text file even if it is another account's export"},
    {"--list", 0, "", kList, kList, false, "",
     "print each account: number, name, level, tab-separated"},
    {"--fields", 0, "KEY[,KEY...]|all", kList, 0, false, "",
     "these keys instead of name and level"},
    {"--json", 0, "", kList | kGet | kCheck, 0, false, "format",
     "JSON Lines, one object for each account (--check: one for the report)"},
    {"--csv", 0, "", kList | kGet, 0, false, "format", "CSV with a header row, texts in UTF-8"},
    {"--with-account", 0, "", kGet, 0, false, "", "each line begins with the account"},
    {"--with-version", 0, "", kList | kGet, 0, false, "",
     "each line shows the record's version, a checksum of its bytes, after the account"},
    {"--import", 0, "FILE", kImportRows, kImportRows, false, "",
     "apply JSON Lines or CSV as --list writes them (- for standard input): each object's or "
     "row's keys to its account, all or none, under one lock"},
    {"--force", 0, "", kImportRows, 0, false, "",
     "apply the objects and rows whose record changed since their version too"},
    {"--sort", 0, "KEY[,KEY...]", kList | kGet, 0, false, "",
     "the lines in the order of these keys, numbers by value, texts ignoring case; ties keep "
     "the accounts' order"},
    {"--desc", 0, "", kList | kGet, 0, false, "",
     "each key of --sort (without it, the account) from the highest"},
    {"--limit", 0, "N", kList | kGet, 0, false, "", "at most N lines, after --where and --sort"},
    {"--format", 0, "TEMPLATE", kList | kGet, 0, false, "format",
     "each line as TEMPLATE, {Key} and {account} standing for the values as --list shows "
     "them, \\{ for a brace"},
    {"--sum", 0, "KEY[,KEY...]", kList | kGet, 0, false, "",
     "a last line of the sums of these keys over every account --where takes"},
    {"--keys", 0, "", kKeys, kKeys, false, "",
     "print each key: type, range, offset, whether W reads it"},
    {"--bom", 0, "", kList | kGet, 0, false, "",
     "begin the JSON or CSV with the UTF-8 mark, for spreadsheets and PowerShell"},
    {"--utf8", 0, "", kFileText | kList | kGet | kSet | kApply | kRestore | kCheck, 0, false,
     "encoding", "the text is UTF-8; the player file's is CP437"},
    {"--cp437", 0, "", kFileText | kList | kGet | kSet | kApply | kRestore | kCheck, 0, false,
     "encoding",
     "the command line's texts and the names shown are CP437, whatever the locale says"},
    {"--timeout", 0, "SECONDS", kFileJobs, 0, false, "",
     "wait at most SECONDS for another program to let go (0: not at all), in "
     "place of 60 s for a lock file and 10 s for a record or a file held"},
    {"--recover", 0, "", kRecover, kRecover, false, "",
     "only roll back the change that a run which ended part way left in the "
     "player file's journal"},
    {"--set-aside", 0, "", kRecover, 0, false, "",
     "rename a journal that is not the player file's, or is damaged, aside "
     "(the time in its name), so that writes can go on"},
    {"--backup", 0, "FILE", kBackup, kBackup, false, "",
     "copy the player file to FILE, byte for byte, every record of one moment"},
    {"--restore", 0, "FILE", kRestore, kRestore, false, "",
     "put the records of the backup FILE back into the accounts (all: every "
     "account both files hold), as one change"},
    {"--check", 0, "", kCheck, kCheck, false, "",
     "report on the player file's health and what runs left behind; exit 5 "
     "when damaged; changes nothing"},
    {"--add-account", 0, "", kAddAccount, kAddAccount, false, "",
     "append a new account, zero bytes or a copy, with the --set edits made; "
     "print its number"},
    {"--from", 0, "N", kAddAccount, 0, false, "", "the new account is a copy of account N"},
    {"--help", 'h', "", kEveryJob, kHelp, false, "", "this text"},
    {"--version", 0, "", kEveryJob, kVersion, false, "", "the version"},
});

// The order matters: job_row falls back to the first row, usage_lines joins R and W only while
// they are neighbours with equal words, and job_names and the usage text list jobs in this order.
constexpr std::array kJobs = {
    JobRow{kExport, "mode R", "R|W nodenum acctnum lorddir"},
    JobRow{kImport, "mode W", "R|W nodenum acctnum lorddir"},
    JobRow{kGet, "--get", "lorddir ACCOUNT..."},
    JobRow{kSet, "--set", "lorddir ACCOUNT..."},
    JobRow{kList, "--list", "lorddir [ACCOUNT...]"},
    JobRow{kApply, "--apply", "lorddir"},
    JobRow{kKeys, "--keys", ""},
    JobRow{kRecover, "--recover", "lorddir"},
    JobRow{kImportRows, "--import", "lorddir"},
    JobRow{kBackup, "--backup", "lorddir"},
    JobRow{kRestore, "--restore", "lorddir [ACCOUNT...]"},
    JobRow{kCheck, "--check", "lorddir"},
    JobRow{kAddAccount, "--add-account", "lorddir"},
    JobRow{kHelp, "--help", ""},
    JobRow{kVersion, "--version", ""},
};

// Joins the words of one piece of a usage line, which its wrap keeps on one line.
constexpr char kJoin = '\x1f';

// "-f FILE" or "--where COND": the option as a usage line shows it.
std::string spelled(const OptionRow& row, bool short_form, char space = ' ') {
  // A row without a letter shows its long name even when the short form is asked for.
  std::string text =
      short_form && row.letter ? std::string("-") + row.letter : std::string(row.name);
  if (!row.argument.empty()) text += space + std::string(row.argument);
  return text;
}

// `words` appended to `lines` in lines of at most 79 columns, the later
// ones indented by `indent` spaces.
void wrap(std::string_view words, std::size_t first, std::size_t indent, std::string& lines) {
  // `first` is the column that text already in `lines` has reached. Words that begin with a space
  // yield an empty first word, which clears line_start, so the next word gets its separating space
  // after "heroform"; help texts have no such space and start right at the column.
  std::size_t column = first;
  bool line_start = true;
  while (!words.empty()) {
    const std::size_t space = words.find(' ');
    const std::string_view word = words.substr(0, space);
    words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    // The 1 is the space before the word: from column 70 a word of 8 ends at 79 and stays, one of
    // 9 moves down. A word too long for any line is written whole, since nothing wraps at a line's
    // start.
    if (!line_start && column + 1 + word.size() > 79) {
      lines += "\n" + std::string(indent, ' ');
      column = indent;
      line_start = true;
    }
    if (!line_start) {
      lines += ' ';
      ++column;
    }
    // kJoin turns into a space only here, after the split, so "--set EDIT" was measured and placed
    // as one word of 10 characters.
    for (const char c : word) lines += c == kJoin ? ' ' : c;
    column += word.size();
    line_start = false;
  }
  lines += '\n';
}

// The usage line of the jobs `jobs` (R and W share one).
std::string usage_line(Jobs jobs, std::string_view words) {
  std::string line;
  // The options that select the job come first and without brackets, as the line is meaningless
  // without them. One that repeats is shown again as optional: "--set EDIT [--set EDIT]...".
  for (const OptionRow& row : kOptions) {
    if ((row.asks & jobs) != 0 && (row.asks & (kHelp | kVersion)) == 0) {
      line += " " + spelled(row, false, kJoin);
      if (row.repeats) line += " [" + spelled(row, false, kJoin) + "]...";
    }
  }
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    // Whether an option is optional depends on the job: --set selects kSet and was written above
    // for it, but for kAddAccount it is merely taken, so that line shows "[--set EDIT]...".
    const OptionRow& row = kOptions[i];
    // Not the options that ask for these jobs (above), nor --help and --version.
    if ((row.jobs & jobs) == 0 || (row.asks & (jobs | kHelp | kVersion)) != 0) continue;
    if (!row.group.empty()) {
      // The group's options once, at its first.
      bool first = true;
      // Only earlier rows that these jobs take count, so a group still appears when its first row
      // in the table is not for them.
      for (std::size_t j = 0; j < i; ++j) {
        if (kOptions[j].group == row.group && (kOptions[j].jobs & jobs) != 0) first = false;
      }
      if (!first) continue;
      line += " [";
      std::string_view bar;
      // Members the jobs do not take are left out: --get shows "[--json|--csv|--format TEMPLATE]",
      // --check just "[--json]".
      for (const OptionRow& other : kOptions) {
        if (other.group == row.group && (other.jobs & jobs) != 0) {
          line += std::string(bar) + spelled(other, true, kJoin);
          bar = "|";
        }
      }
      line += "]";
      continue;
    }
    line += " [" + spelled(row, true, kJoin) + "]";
    if (row.repeats) line += "...";
  }
  if (!words.empty()) line += " " + std::string(words);
  return line;
}

}  // namespace

std::span<const OptionRow> option_table() { return kOptions; }

// Matches the whole word, so a caller must cut "=value" off first. The result points into the
// constant table and stays valid for the whole run; it is null for an unknown word.
const OptionRow* find_option(std::string_view word) {
  for (const OptionRow& row : kOptions) {
    // The letter is tested for zero first, so that a row without one cannot match a short option.
    if (word == row.name ||
        (row.letter && word.size() == 2 && word[0] == '-' && word[1] == row.letter)) {
      return &row;
    }
  }
  return nullptr;
}

std::span<const JobRow> job_table() { return kJobs; }

// Expects a single job: the comparison is by equality, so a mask of several, such as kExport |
// kImport, matches no row and gives the row of mode R.
const JobRow& job_row(Jobs job) {
  for (const JobRow& row : kJobs) {
    if (row.jobs == job) return row;
  }
  return kJobs.front();
}

std::string job_names(Jobs jobs) {
  std::string names;
  std::size_t count = 0;
  // The names are counted first because " or " goes before the last one. For kList | kGet | kCheck
  // the count is 3 and the result "--get, --list or --check", in the order of kJobs.
  for (const JobRow& row : kJobs) count += (row.jobs & jobs) != 0 && row.jobs < kHelp;
  std::size_t at = 0;
  for (const JobRow& row : kJobs) {
    if ((row.jobs & jobs) == 0 || row.jobs >= kHelp) continue;
    if (at > 0) names += at + 1 == count ? " or " : ", ";
    names += row.name;
    ++at;
  }
  return names;
}

std::string usage_lines() {
  std::string lines;
  std::string_view head = "Usage: heroform";
  for (std::size_t i = 0; i < kJobs.size(); ++i) {
    Jobs jobs = kJobs[i].jobs;
    if (jobs >= kHelp) continue;
    // Jobs of the same words in a row (R and W) share a line.
    while (i + 1 < kJobs.size() && kJobs[i + 1].words == kJobs[i].words &&
           kJobs[i + 1].jobs < kHelp && (kJobs[i].jobs & (kExport | kImport)) != 0) {
      // Advancing `i` here also keeps the outer loop from giving W a line of its own. The test for
      // kExport or kImport is needed because --get and --set are neighbours with equal words too,
      // yet each needs its own options shown.
      jobs |= kJobs[++i].jobs;
    }
    lines += head;
    // Both heads are 15 characters long, so an indent of 16 puts continued lines under the first
    // option, after its space.
    wrap(usage_line(jobs, kJobs[i].words), head.size(), 16, lines);
    head = "       heroform";
  }
  return lines;
}

std::string option_help() {
  std::string text = "Options:\n";
  constexpr std::size_t kColumn = 24;
  for (const OptionRow& row : kOptions) {
    std::string names = "  ";
    if (row.letter) names += spelled(row, true) + ", ";
    names += spelled(row, false);
    text += names;
    // At least two spaces must separate names and help. "  -f FILE, --file FILE" is 22 characters
    // and just fits before column 24; "  --fields KEY[,KEY...]|all" is 27, so its help starts on
    // the next line.
    if (names.size() + 2 > kColumn) {
      text += "\n" + std::string(kColumn, ' ');
    } else {
      text += std::string(kColumn - names.size(), ' ');
    }
    // An option that asks for no job of its own says which take it.
    std::string help(row.help);
    // --force thus begins with "--import: ", while --timeout, whose jobs are exactly kFileJobs,
    // gets no list of names.
    if (row.asks == 0 && row.jobs != kFileJobs) help = job_names(row.jobs) + ": " + help;
    // Either branch above has left the text at kColumn, which is therefore both the starting
    // column and the indent.
    wrap(help, kColumn, kColumn, text);
  }
  return text;
}
