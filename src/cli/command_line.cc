#include "cli/command_line.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "cli/edit_words.h"
#include "cli/option_table.h"
#include "cli/swallowed_quote.h"
#include "files/player_list.h"
#include "files/text_file.h"
#include "platform/file.h"
#include "platform/looks.h"
#include "platform/system.h"
#include "text/closest_key.h"
#include "text/reports.h"
#include "util/ascii.h"
#include "util/decimal.h"

// The six lines of the usage text.
const char kUsageText[] =
    "HEROFORM - exports a LORD player record to text and imports it back\n"
    "Syntax: HEROFORM R/W nodenum acctnum lorddir\n"
    "        R for read from PLAYER.DAT, W for Write\n"
    "        nodenum is an integer\n"
    "        acctnum is an integer\n"
    "        lorddir is the path to the LORD directory\n";

const std::string& help_text() {
  static const std::string text =
      std::string(kUsageText) + "\n" + usage_lines() +
      "\n"
      "ACCOUNT is N, N-M, all (every record) or @NAME (the player's Name, in any\n"
      "case); EDIT is Key=value, Key+=n, Key-=n, Key*=FACTOR (a decimal of up to\n"
      "6 places, the result rounded toward zero) or Key:=Other (the value of the\n"
      "record's field Other); COND is Key OP value in one word, OP one of = != <\n"
      "<= > >= and, for a text, ~ (holds the value, in any case), the value {Other}\n"
      "the record's field Other. In NAME and a value, the escapes that --list and\n"
      "--json write (\\\\ \\t \\n \\r \\xHH ...) stand for their bytes. Options may\n"
      "come anywhere before '--'.\n"
      "\n" +
      option_help() +
      "\n"
      "Exit codes:\n"
      "  0  the job was done\n"
      "  1  the command line was wrong; a line on standard error says why (the\n"
      "     usage text on standard output when R/W's words are missing)\n"
      "  2  the job could not be done; standard error says why; no file was changed\n"
      "  3  the player file holds no record for the account (or no player of the\n"
      "     name); no file was changed\n"
      "  4  another program held what the job needed (a lock file, a record, a\n"
      "     file) for longer than the wait; no file was changed; try again\n"
      "  5  --check found the player file damaged; its report names each fault\n";
  return text;
}

const char kHelpPointer[] = "heroform: try 'heroform --help' for the options\n";

namespace {

// A whole decimal number from `low` to `high`: white space, an optional
// sign, digits, white space, and nothing else.
std::optional<long> whole_number(std::string_view text, long low, long high) {
  // For " -5 " the first loop stops at 1, the number ends 2 further on, and the last loop brings i
  // to 4, the size of the text, so -5 is accepted.
  std::size_t i = 0;
  while (i < text.size() && ascii::is_space(text[i])) ++i;
  const SignedDigits number = read_signed_digits(text.substr(i), high + 1L);
  // Without this an empty word, or a sign alone, would pass as a number.
  if (number.digits == 0) return std::nullopt;
  i += number.end;
  while (i < text.size() && ascii::is_space(text[i])) ++i;
  // Something other than white space follows the digits, as in "5x".
  if (i != text.size()) return std::nullopt;
  if (number.value < low || number.value > high) return std::nullopt;
  return static_cast<long>(number.value);
}

Invocation refuse(std::string error, Invocation::Action action = Invocation::Action::refused) {
  Invocation refused;
  refused.action = action;
  refused.error = std::move(error);
  return refused;
}

// The longest wait --timeout may ask for: a day.
constexpr long kLongestTimeout = 86400;

// An empty dir stays empty: a separator added to it would make the file names built on it start at
// the root instead of the current directory.
void append_separator(std::string& dir) {
  if (!dir.empty() && dir.back() != platform::kSeparator) dir += platform::kSeparator;
}

// A word that is an option: '-' and a letter, or "--" and anything; so
// "-" itself and a number such as -5 (a node number) are none.
bool is_option(std::string_view word) {
  return word.size() > 1 && word[0] == '-' &&
         (word[1] == '-' || (ascii::to_upper(word[1]) >= 'A' && ascii::to_upper(word[1]) <= 'Z'));
}

// The options given, row by row of the option table, and the other words.
class Given {
 public:
  Given() : values_(option_table().size()), counts_(option_table().size()) {}

  void add(const OptionRow& row, std::string value) {
    const std::size_t at = index(row);
    if (counts_[at]++ == 0) order_.push_back(&row);
    if (!row.argument.empty()) values_[at].push_back(std::move(value));
  }
  std::size_t count(const OptionRow& row) const { return counts_[index(row)]; }
  bool has(std::string_view name) const { return counts_[index(row_of(name))] > 0; }
  // Each value of the option, in the order given.
  const std::vector<std::string>& values(std::string_view name) const {
    return values_[index(row_of(name))];
  }
  // The option's value (it is given once at most), or empty.
  std::string value(std::string_view name) const {
    const auto& all = values(name);
    return all.empty() ? std::string() : all.front();
  }
  // The options given, each once, in the order of their first.
  const std::vector<const OptionRow*>& order() const { return order_; }

  std::vector<std::string> words;  // the words that are no option, in order

 private:
  static std::size_t index(const OptionRow& row) {
    return static_cast<std::size_t>(&row - option_table().data());
  }
  // A name the code reads is a row of the table.
  static const OptionRow& row_of(std::string_view name) {
    const OptionRow* row = find_option(name);
    if (row == nullptr) throw std::logic_error("no option " + std::string(name));
    return *row;
  }
  std::vector<std::vector<std::string>> values_;
  std::vector<std::size_t> counts_;
  std::vector<const OptionRow*> order_;
};

std::string needs(const OptionRow& row) {
  return "option " + std::string(row.name) + ": needs " + std::string(row.argument);
}

// Sorts the words into options and the rest: "--name=value", "--name
// value", "-l value", "-l"; an option's words end at "--". The reason a
// word is refused, or empty.
std::string read_words(std::span<const char* const> args, Given& given) {
  bool options_ended = false;
  for (std::size_t at = args.empty() ? 0 : 1; at < args.size(); ++at) {
    const std::string_view word = args[at];
    if (options_ended || !is_option(word)) {
      given.words.emplace_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string_view::npos;
    const OptionRow* row = find_option(word.substr(0, equals));
    if (row == nullptr || (equals != std::string_view::npos && row->argument.empty())) {
      return "unknown option '" + std::string(word) + "'";
    }
    if (given.count(*row) > 0 && !row->repeats && !row->argument.empty()) {
      return "option " + std::string(row->name) + ": given twice";
    }
    std::string value;
    if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (!row->argument.empty()) {
      if (at + 1 == args.size()) return needs(*row);
      value = args[++at];
    }
    given.add(*row, std::move(value));
  }
  return "";
}

// Why `keys` names no fields to show, or empty: an unknown key (and the
// closest), a key named twice.
std::string fault_of_keys(const std::string& keys, std::vector<const Field*>* fields) {
  std::string unknown;
  *fields = fields_named(keys, &unknown);
  if (fields->empty()) {
    const std::string meant = likely_keys(unknown, "'");
    return "unknown key '" + echoed(unknown) + "'" +
           (meant.empty() ? "; heroform --keys lists the keys" : "; did you mean " + meant + "?");
  }
  if (const Field* twice = named_twice(*fields)) {
    return "key '" + std::string(twice->key) + "' named twice";
  }
  return "";
}

// The values of the options that several jobs read alike, or false and
// run.error set.
bool read_common(const Given& given, Invocation& run) {
  run.dry_run = given.has("--dry-run");
  run.strict = given.has("--strict");
  run.clamp = given.has("--clamp");
  run.utf8 = given.has("--utf8");
  run.cp437 = given.has("--cp437");
  run.bom = given.has("--bom");
  run.json = given.has("--json");
  run.csv = given.has("--csv");
  run.with_account = given.has("--with-account");
  run.with_version = given.has("--with-version");
  run.force = given.has("--force");
  run.to_account = given.has("--to-account");
  if (run.bom && !run.json && !run.csv) {
    run.error = "option --bom: only with --json or --csv";
    return false;
  }
  if (given.has("--file")) {
    run.text_file = given.value("--file");
    run.file_named = true;
    if (run.text_file.empty()) {
      run.error = needs(*find_option("--file"));
      return false;
    }
    // The lock file's name is the file's with its last character made X:
    // a name that ends in X (in either case) would be its own lock file,
    // which the lock's take-over would delete.
    if (run.text_file.back() == 'X' || run.text_file.back() == 'x') {
      run.error = "option --file: '" + run.text_file +
                  "' ends in X and would be its own lock file; choose another name";
      return false;
    }
  }
  if (given.has("--timeout")) {
    const auto limit = whole_number(given.value("--timeout"), 0, kLongestTimeout);
    if (!limit) {
      run.error = "option --timeout: needs SECONDS, a whole number from 0 to " +
                  std::to_string(kLongestTimeout);
      return false;
    }
    run.timeout_seconds = static_cast<int>(*limit);
  }
  return true;
}

// --sort, --desc, --limit, --format and --sum of --list and --get, or
// false and run.error set.
bool read_report(const Given& given, Invocation& run) {
  const auto fail = [&run](std::string error) {
    run.error = std::move(error);
    return false;
  };
  if (given.has("--sort")) {
    const std::string fault = fault_of_keys(given.value("--sort"), &run.order.keys);
    if (!fault.empty()) return fail("option --sort: " + fault);
  }
  run.order.descending = given.has("--desc");
  if (given.has("--limit")) {
    const auto limit = whole_number(given.value("--limit"), 0, kLastAccount + 1);
    if (!limit) {
      return fail("option --limit: needs N, a whole number from 0 to " +
                  std::to_string(kLastAccount + 1));
    }
    run.order.limit = *limit;
  }
  if (given.has("--format")) {
    std::string why;
    run.line = parse_template(given.value("--format"), &why);
    if (!run.line) return fail("option --format '" + given.value("--format") + "': " + why);
  }
  if (given.has("--sum")) {
    const std::string fault = fault_of_keys(given.value("--sum"), &run.sums);
    if (!fault.empty()) return fail("option --sum: " + fault);
    for (const Field* f : run.sums) {
      if (f->kind == FieldKind::text) {
        return fail("option --sum: " + std::string(f->key) + " is a text; --sum adds numbers");
      }
    }
  }
  return true;
}

// R and W: the mode, nodenum, acctnum and lorddir (words after these are
// ignored).
Invocation finish_record(Invocation run, const Given& given, Jobs job) {
  const std::vector<std::string>& rest = given.words;
  const auto node = whole_number(rest[1], -32768, 32767);
  if (!node) {
    return refuse("nodenum '" + rest[1] + "': must be a whole number from -32768 to 32767",
                  Invocation::Action::usage);
  }
  const auto account = whole_number(rest[2], 0, 32767);
  if (!account) {
    return refuse("acctnum '" + rest[2] + "': must be a whole number from 0 to 32767",
                  Invocation::Action::usage);
  }
  run.action =
      job == kExport ? Invocation::Action::export_record : Invocation::Action::import_record;
  run.node = static_cast<std::int16_t>(*node);
  run.account = static_cast<std::int16_t>(*account);
  run.dir = rest[3];
  append_separator(run.dir);
  if (!run.file_named) run.text_file = text_file_name(run.node);
  return run;
}

// --list, --get and --set: lorddir and the accounts.
Invocation finish_accounts(Invocation run, const Given& given, Jobs job) {
  using Action = Invocation::Action;
  const std::span<const std::string> rest = given.words;
  if (job == kList || job == kGet) {
    const std::string option = job == kList ? "--fields" : "--get";
    const std::string keys = given.value(option);
    if (given.has(option) && keys.empty()) return refuse(needs(*find_option(option)));
    if (!keys.empty()) {
      const std::string fault = fault_of_keys(keys, &run.fields);
      if (!fault.empty()) return refuse("option " + option + ": " + fault);
    }
    if (!read_report(given, run)) return refuse(run.error);
  }
  // The edits, conditions and accounts, read as each line of --apply is.
  EditTexts texts{.set = given.values("--set"),
                  .where = given.values("--where"),
                  .require = given.values("--require"),
                  .accounts = {}};
  if (!rest.empty()) texts.accounts.assign(rest.begin() + 1, rest.end());
  // A directory among the accounts: lorddir written after them.
  for (const std::string& word : texts.accounts) {
    if (!parse_account(word) && platform::entry_kind(platform::operating_system(), word) ==
                                    platform::EntryKind::directory) {
      return refuse("account '" + echoed(word) + "': is a directory; lorddir comes before the " +
                    "accounts");
    }
  }
  EditWords words;
  if (const std::string why = read_edit_texts(texts, words); !why.empty()) return refuse(why);
  if (rest.empty()) return refuse("option " + std::string(job_row(job).name) + ": needs lorddir");
  if (job != kList && rest.size() < 2) {
    return refuse("option " + std::string(job_row(job).name) + ": needs lorddir and an ACCOUNT");
  }
  run.edits = std::move(words.edits);
  run.where = std::move(words.where);
  run.require = std::move(words.require);
  run.accounts = std::move(words.accounts);
  run.action = job == kList ? Action::list : job == kGet ? Action::get : Action::set;
  run.dir = rest[0];
  append_separator(run.dir);
  return run;
}

// --backup, --restore, --check and --add-account: FILE or the new account's
// options, lorddir, and for --restore the accounts.
Invocation finish_life(Invocation run, const Given& given, Jobs job) {
  using Action = Invocation::Action;
  const std::span<const std::string> rest = given.words;
  const std::string name(job_row(job).name);
  if (job == kBackup || job == kRestore) {
    run.copy_file = given.value(name);
    if (run.copy_file.empty()) return refuse(needs(*find_option(name)));
  }
  if (rest.empty()) return refuse("option " + name + ": needs lorddir");
  if (job != kRestore && rest.size() != 1)
    return refuse("option " + name + ": takes lorddir alone");
  if (job == kAddAccount && given.has("--from")) {
    const auto from = whole_number(given.value("--from"), 0, 32767);
    if (!from) return refuse("option --from: needs N, a whole number from 0 to 32767");
    run.from = *from;
  }
  // --restore's accounts and --add-account's edits, read as --set's are.
  EditTexts texts{.set = given.values("--set"), .where = {}, .require = {}, .accounts = {}};
  if (job == kRestore) texts.accounts.assign(rest.begin() + 1, rest.end());
  EditWords words;
  if (const std::string why = read_edit_texts(texts, words); !why.empty()) return refuse(why);
  run.edits = std::move(words.edits);
  run.accounts = std::move(words.accounts);
  run.action = job == kBackup    ? Action::backup
               : job == kRestore ? Action::restore
               : job == kCheck   ? Action::check
                                 : Action::add_account;
  run.dir = rest[0];
  append_separator(run.dir);
  return run;
}

// Why a directory or file name of the command line cannot be one: a
// quote that a backslash before it kept in the word (see swallowed_quote),
// or empty. An @NAME, a text of the record's, may hold a quote.
std::string quote_fault(const Given& given) {
  for (const std::string& word : given.words) {
    if (word.starts_with('@')) continue;
    if (std::string why = swallowed_quote(word); !why.empty()) return "argument " + why;
  }
  for (const char* option : {"--file", "--apply", "--backup", "--restore"}) {
    if (!given.has(option)) continue;
    if (std::string why = swallowed_quote(given.value(option)); !why.empty()) {
      return "option " + std::string(option) + " " + why;
    }
  }
  return "";
}

// The job that the options and the other words ask for, its options
// checked against the table.
Invocation finish(Invocation run, const Given& given) {
  using Action = Invocation::Action;
  const std::vector<std::string>& rest = given.words;
  // An option asks for no job of its own where another given option asks
  // for a job that takes it too (--set with --add-account).
  const auto asks = [&given](const OptionRow& row) {
    return row.asks != 0 &&
           std::none_of(given.order().begin(), given.order().end(), [&row](const OptionRow* other) {
             return other->asks != 0 && (row.jobs & other->asks) != 0 &&
                    (other->jobs & row.asks) == 0;
           });
  };
  if (const std::string fault = quote_fault(given); !fault.empty()) return refuse(fault);
  const OptionRow* asker = nullptr;
  for (const OptionRow* row : given.order()) {
    if (!asks(*row)) continue;
    if (asker != nullptr) {
      return refuse("options " + std::string(asker->name) + " and " + std::string(row->name) +
                    ": one at a time");
    }
    asker = row;
  }
  for (std::size_t i = 0; i < given.order().size(); ++i) {
    for (std::size_t j = i + 1; j < given.order().size(); ++j) {
      const OptionRow& a = *given.order()[i];
      const OptionRow& b = *given.order()[j];
      if (!a.group.empty() && a.group == b.group) {
        return refuse("options " + std::string(a.name) + " and " + std::string(b.name) +
                      ": one at a time");
      }
    }
  }
  Jobs job = 0;
  if (asker != nullptr) {
    job = asker->asks;
  } else if (rest.size() >= 4) {
    const std::string_view mode = rest[0];
    if (mode == "R" || mode == "r") {
      job = kExport;
    } else if (mode == "W" || mode == "w") {
      job = kImport;
    } else {
      return refuse("mode '" + rest[0] + "': must be R or W", Invocation::Action::usage);
    }
  }
  for (const OptionRow* row : given.order()) {
    if (job != 0 ? (row->jobs & job) == 0 : (row->jobs & (kExport | kImport)) == 0) {
      return refuse("option " + std::string(row->name) + ": " +
                    (job != 0 ? "not with " + std::string(job_row(job).name) + "; " : "") +
                    "only with " + job_names(row->jobs));
    }
  }
  if (!read_common(given, run)) return refuse(run.error);
  switch (job) {
    case 0:  // R/W's words missing: the usage text
      run.action = Action::usage;
      return run;
    case kExport:
    case kImport:
      return finish_record(std::move(run), given, job);
    case kList:
    case kGet:
    case kSet:
      return finish_accounts(std::move(run), given, job);
    case kApply:
      if (given.value("--apply").empty()) return refuse(needs(*find_option("--apply")));
      if (rest.size() != 1) return refuse("option --apply: needs FILE and lorddir, nothing more");
      run.action = Action::set;
      run.apply_file = given.value("--apply");
      run.dir = rest[0];
      append_separator(run.dir);
      return run;
    case kImportRows:
      if (given.value("--import").empty()) return refuse(needs(*find_option("--import")));
      if (rest.size() != 1) return refuse("option --import: needs FILE and lorddir, nothing more");
      run.action = Action::import_rows;
      run.import_file = given.value("--import");
      run.dir = rest[0];
      append_separator(run.dir);
      return run;
    case kKeys:
      if (!rest.empty()) return refuse("option --keys: takes no other argument");
      run.action = Action::keys;
      return run;
    case kRecover:
      if (rest.size() != 1) return refuse("option --recover: takes lorddir alone");
      run.action = Action::recover;
      run.set_aside = given.has("--set-aside");
      run.dir = rest[0];
      append_separator(run.dir);
      return run;
    case kBackup:
    case kRestore:
    case kCheck:
    case kAddAccount:
      return finish_life(std::move(run), given, job);
    default:
      return refuse("", Invocation::Action::usage);
  }
}

}  // namespace

Invocation parse_command_line(std::span<const char* const> args) {
  // Help and version as the first word, whatever follows.
  if (args.size() >= 2) {
    const std::string_view first = args[1];
    if (first == "-h" || first == "--help") return refuse("", Invocation::Action::help);
    if (first == "--version") return refuse("", Invocation::Action::version);
  }
  Given given;
  const std::string fault = read_words(args, given);
  if (!fault.empty()) return refuse(fault);
  if (given.has("--help")) return refuse("", Invocation::Action::help);
  if (given.has("--version")) return refuse("", Invocation::Action::version);
  return finish(Invocation(), given);
}
