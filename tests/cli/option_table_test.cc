// The option table against itself (every pair of options, with every job,
// parsed or refused as the table says), and the completion scripts and the
// manual page's option list against the table.

#include "cli/option_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "support/fixtures.h"

namespace {

using Action = Invocation::Action;

constexpr Jobs kWorkJobs[] = {kExport,  kImport,     kList,   kGet,     kSet,   kApply,     kKeys,
                              kRecover, kImportRows, kBackup, kRestore, kCheck, kAddAccount};

// A value each option takes.
std::string sample(const OptionRow& row) {
  static const std::map<std::string, std::string> values = {
      {"--file", "t.txt"},      {"--get", "Name"},         {"--set", "Kids=1"},
      {"--where", "Level>1"},   {"--require", "Gems>1"},   {"--apply", "moves"},
      {"--fields", "Name"},     {"--timeout", "5"},        {"--import", "rows.json"},
      {"--backup", "copy.dat"}, {"--restore", "copy.dat"}, {"--from", "0"},
      {"--sort", "Level"},      {"--limit", "3"},          {"--format", "{Name}"},
      {"--sum", "Level"}};
  const auto found = values.find(std::string(row.name));
  EXPECT_TRUE(row.argument.empty() || found != values.end()) << row.name << " needs a sample";
  return found == values.end() ? "" : found->second;
}

std::vector<std::string> words_of(Jobs job) {
  switch (job) {
    case kExport:
      return {"R", "1", "0", "lord"};
    case kImport:
      return {"W", "1", "0", "lord"};
    case kGet:
    case kSet:
      return {"lord", "0"};
    case kKeys:
      return {};
    default:
      return {"lord"};
  }
}

const OptionRow* asker_of(Jobs job) {
  for (const OptionRow& row : option_table()) {
    if (row.asks == job) return &row;
  }
  return nullptr;
}

Action action_of(Jobs job) {
  switch (job) {
    case kExport:
      return Action::export_record;
    case kImport:
      return Action::import_record;
    case kList:
      return Action::list;
    case kGet:
      return Action::get;
    case kKeys:
      return Action::keys;
    case kRecover:
      return Action::recover;
    case kImportRows:
      return Action::import_rows;
    case kBackup:
      return Action::backup;
    case kRestore:
      return Action::restore;
    case kCheck:
      return Action::check;
    case kAddAccount:
      return Action::add_account;
    default:
      return Action::set;
  }
}

Invocation parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"heroform"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parse_command_line(argv);
}

void add(const OptionRow& row, std::vector<std::string>& words) {
  words.emplace_back(row.name);
  if (!row.argument.empty()) words.push_back(sample(row));
}

// The options given, and --json after them where --bom is given without a
// format, which it marks: so that --bom goes where its row says. --format
// is a line of the sysop's own, which --bom cannot mark: left as it is.
std::vector<std::string> with_format(std::vector<std::string> options) {
  const auto has = [&options](const char* name) {
    return std::find(options.begin(), options.end(), name) != options.end();
  };
  if (has("--bom") && !has("--json") && !has("--csv") && !has("--format")) {
    options.emplace_back("--json");
  }
  return options;
}

// Every pair of options (an option with itself too), with the words of each
// job: the job is done as asked when the table lets both options go with
// it, and otherwise refused, exit 1, with a message that names what does
// not go together.
TEST(OptionTable, EveryPairOfOptionsWithEveryJob) {
  const auto table = option_table();
  for (const OptionRow& a : table) {
    for (const OptionRow& b : table) {
      for (const Jobs job : kWorkJobs) {
        // An option that asks for a job is tried with that job only.
        if ((a.asks != 0 && a.asks < kHelp && a.asks != job) ||
            (b.asks != 0 && b.asks < kHelp && b.asks != job)) {
          continue;
        }
        std::vector<std::string> words;
        add(a, words);
        add(b, words);
        words = with_format(std::move(words));
        const OptionRow* asker = asker_of(job);
        if (asker != nullptr && asker != &a && asker != &b) add(*asker, words);
        for (const std::string& w : words_of(job)) words.push_back(w);
        const Invocation run = parse(words);
        SCOPED_TRACE(testing::PrintToString(words) + " -> " + run.error);

        // --help or --version as the first word wins, else --help anywhere.
        if (a.asks == kHelp || a.asks == kVersion) {
          EXPECT_EQ(run.action, a.asks == kHelp ? Action::help : Action::version);
          continue;
        }
        if (b.asks == kHelp) {
          EXPECT_EQ(run.action, Action::help);
          continue;
        }
        if (b.asks == kVersion) {
          EXPECT_EQ(run.action, Action::version);
          continue;
        }
        const auto names = [&run](std::string_view name) {
          return run.error.find(std::string(name)) != std::string::npos;
        };
        if (&a == &b && !a.argument.empty() && !a.repeats) {
          EXPECT_EQ(run.error, "option " + std::string(a.name) + ": given twice");
          continue;
        }
        if (&a != &b && !a.group.empty() && a.group == b.group) {
          EXPECT_EQ(run.action, Action::refused);
          EXPECT_TRUE(names(a.name) && names(b.name));
          continue;
        }
        const bool fits = (a.jobs & job) != 0 && (b.jobs & job) != 0;
        if (fits && (a.name == "--bom" || b.name == "--bom") &&
            (a.name == "--format" || b.name == "--format")) {
          EXPECT_EQ(run.error, "option --bom: only with --json or --csv");
          continue;
        }
        if (fits) {
          EXPECT_EQ(run.error, "");
          EXPECT_EQ(run.action, action_of(job));
          continue;
        }
        EXPECT_EQ(run.action, Action::refused);
        EXPECT_TRUE(names(job_row(job).name));
        EXPECT_TRUE(names((a.jobs & job) == 0 ? a.name : b.name));
      }
    }
  }
}

// Each option given alone does what its row says: taken by its jobs, with
// its value where it has one.
TEST(OptionTable, EachRowIsReadByTheParser) {
  for (const OptionRow& row : option_table()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(find_option(row.name), &row);
    if (row.letter) {
      EXPECT_EQ(find_option(std::string("-") + row.letter), &row);
    }
    EXPECT_NE(row.help, "");
    EXPECT_NE(row.jobs, 0u);
    // "--name=value" is the same as "--name value"; a switch takes no value.
    if (row.asks >= kHelp) continue;
    const Jobs job = row.asks != 0 ? row.asks : [&row] {
      for (const Jobs j : kWorkJobs) {
        if ((row.jobs & j) != 0) return j;
      }
      return Jobs{0};
    }();
    std::vector<std::string> spaced, joined;
    if (const OptionRow* asker = asker_of(job); asker != nullptr && asker != &row) {
      add(*asker, spaced);
      add(*asker, joined);
    }
    add(row, spaced);
    spaced = with_format(std::move(spaced));
    const std::string with_equals =
        std::string(row.name) + (row.argument.empty() ? "=1" : "=" + sample(row));
    joined.push_back(with_equals);
    for (const std::string& w : words_of(job)) {
      spaced.push_back(w);
      joined.push_back(w);
    }
    const Invocation one = parse(spaced);
    EXPECT_EQ(one.error, "");
    EXPECT_EQ(one.action, action_of(job));
    if (row.argument.empty()) {
      EXPECT_EQ(parse(joined).error, "unknown option '" + with_equals + "'");
      continue;
    }
    const Invocation other = parse(joined);
    EXPECT_EQ(other.error, "");
    EXPECT_EQ(other.action, action_of(job));
    spaced.resize(spaced.size() - words_of(job).size() - 1);
    EXPECT_EQ(parse(spaced).error,
              "option " + std::string(row.name) + ": needs " + std::string(row.argument));
  }
}

// --help lists every option and each job's usage line lists the options
// the job takes.
TEST(OptionTable, HelpShowsEveryRowAndEachJobsOptions) {
  const std::string& help = help_text();
  EXPECT_EQ(help.substr(0, std::string(kUsageText).size()), kUsageText);
  for (const OptionRow& row : option_table()) {
    EXPECT_NE(
        help.find("\n  " + (row.letter ? std::string("-") + row.letter : std::string(row.name))),
        std::string::npos)
        << row.name;
  }
  std::istringstream lines(usage_lines());
  std::vector<std::string> usage;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 79u) << line;
    if (line.rfind("Usage: ", 0) == 0 || line.rfind("       heroform", 0) == 0) {
      usage.push_back(line);
    } else {
      ASSERT_FALSE(usage.empty());
      usage.back() += line.substr(15);
    }
  }
  for (const Jobs job : kWorkJobs) {
    const OptionRow* asker = asker_of(job);
    const std::string start = asker ? " " + std::string(asker->name) : " [";
    std::string line;
    for (const std::string& u : usage) {
      if (u.find("heroform" + start) != std::string::npos &&
          (asker || u.find("R|W") != std::string::npos)) {
        line = u;
      }
    }
    ASSERT_NE(line, "") << job_row(job).name;
    for (const OptionRow& row : option_table()) {
      if (row.asks >= kHelp) continue;
      const std::string shown = row.letter ? std::string("-") + row.letter : std::string(row.name);
      bool listed = false;
      for (std::size_t at = line.find(shown); at != std::string::npos;
           at = line.find(shown, at + 1)) {
        const std::size_t end = at + shown.size();
        listed |= std::string_view(" [|").find(line[at - 1]) != std::string_view::npos &&
                  (end == line.size() ||
                   std::string_view("] |").find(line[end]) != std::string_view::npos);
      }
      // R and W share a line.
      const Jobs line_jobs = asker ? job : kExport | kImport;
      EXPECT_EQ(listed, (row.jobs & line_jobs) != 0) << job_row(job).name << ": " << row.name;
    }
  }
}

// The option names of the table: "--name" and "-l".
std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const OptionRow& row : option_table()) {
    names.emplace(row.name);
    if (row.letter) names.insert(std::string("-") + row.letter);
  }
  return names;
}

std::set<std::string> matches(const std::string& text, const std::string& pattern,
                              std::size_t group) {
  std::set<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.insert((*it)[group].str());
  }
  return found;
}

TEST(OptionTable, CompletionScriptsOfferEveryOptionAndNoOther) {
  const std::string dir = std::string(SOURCE_DIR) + "/completions/";
  const std::string bash = testing_support::read_file(dir + "heroform.bash");
  const std::size_t start = bash.find("local options=\"");
  ASSERT_NE(start, std::string::npos);
  const std::string list = bash.substr(start + 15, bash.find('"', start + 15) - start - 15);
  EXPECT_EQ(matches(list, R"((\S+))", 1), table_names()) << "heroform.bash";

  // zsh: the names in the specifications of _arguments, descriptions left out.
  std::string zsh;
  std::istringstream zsh_lines(testing_support::read_file(dir + "_heroform"));
  for (std::string line; std::getline(zsh_lines, line);) {
    if (line.find("[") != std::string::npos && line.find("'") != std::string::npos &&
        line.find("--") != std::string::npos && line.find("_arguments") == std::string::npos) {
      zsh += std::regex_replace(line, std::regex(R"(\[[^\]]*\])"), "") + "\n";
    }
  }
  EXPECT_EQ(matches(zsh, R"((^|[^\w-])(--[a-z0-9-]+|-[a-z])\b)", 2), table_names()) << "_heroform";

  const std::string fish = testing_support::read_file(dir + "heroform.fish");
  std::set<std::string> in_fish = matches(fish, R"(complete -c heroform .*-l ([a-z0-9-]+))", 1);
  std::set<std::string> fish_names;
  for (const std::string& n : in_fish) fish_names.insert("--" + n);
  for (const std::string& l : matches(fish, R"(complete -c heroform -s ([a-z]))", 1)) {
    fish_names.insert("-" + l);
  }
  EXPECT_EQ(fish_names, table_names()) << "heroform.fish";
}

// The manual page's OPTIONS: an entry for every option of the table, and
// none for an option that is not one.
TEST(OptionTable, ManualDescribesEveryOptionAndNoOther) {
  const std::string page = testing_support::read_file(MANUAL_PAGE);
  const std::size_t start = page.find(".SH OPTIONS\n");
  ASSERT_NE(start, std::string::npos);
  const std::string options = page.substr(start, page.find("\n.SH ", start + 1) - start);
  std::string entries;
  std::istringstream lines(options);
  for (std::string line, last; std::getline(lines, line); last = line) {
    if (last == ".TP") entries += line + "\n";
  }
  const std::string plain = std::regex_replace(entries, std::regex(R"(\\-)"), "-");
  std::set<std::string> names = matches(plain, R"((^|[^\w-])(--[a-z0-9-]+))", 2);
  for (const std::string& l : matches(plain, R"((^|\n)\.B[IR]? -([a-z])\b)", 2))
    names.insert("-" + l);
  EXPECT_EQ(names, table_names());
}

}  // namespace
