#include "cli/command_line.h"

#include <optional>
#include <string_view>

#include "files/text_file.h"
#include "platform/file.h"
#include "text/closest_key.h"
#include "text/reports.h"
#include "util/ascii.h"
#include "util/decimal.h"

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
    "       heroform --get KEY[,KEY...] [--json|--csv] [--with-account] lorddir\n"
    "                ACCOUNT...\n"
    "       heroform --set EDIT [--set EDIT...] [-n] [--strict] lorddir ACCOUNT...\n"
    "       heroform --list [--fields KEY[,KEY...]|all] [--json|--csv] lorddir\n"
    "                [ACCOUNT...]\n"
    "       heroform --apply FILE [-n] [--strict] lorddir\n"
    "       heroform --keys\n"
    "       heroform --recover [--set-aside] lorddir\n"
    "\n"
    "ACCOUNT is N, N-M, all (every record) or @NAME (the player's Name, in any\n"
    "case); EDIT is Key=value, Key+=n, Key-=n or Key:=Other (the value of the\n"
    "record's field Other); COND is Key OP value in one word, OP one of = != <\n"
    "<= > >= and, for a text, ~ (holds the value, in any case). In NAME and a\n"
    "value, the escapes that --list and --json write (\\\\ \\t \\n \\r \\xHH ...)\n"
    "stand for their bytes. Options may come anywhere before '--'.\n"
    "\n"
    "Options:\n"
    "  -f FILE, --file FILE  the text file is FILE instead of heroform.<nodenum>;\n"
    "                        - is standard output for R, standard input for W\n"
    "  -n, --dry-run         W, --set: change nothing; print 'Key old -> new' for\n"
    "                        each field that would change\n"
    "  --strict              W, --set: refuse everything that would not be applied\n"
    "                        as written, and a lock file that cannot be created\n"
    "  --get KEYS            print the values of the keys, tab-separated, a line\n"
    "                        for each account\n"
    "  --set EDIT            change a field of each account, under one lock\n"
    "  --where COND          --set, --get, --list: only the accounts that meet COND\n"
    "  --require COND        --set: every account must meet COND, or nothing changes\n"
    "  --apply FILE          each line of FILE (- for standard input) holds the\n"
    "                        words of one --set; all lines or none are applied,\n"
    "                        under one lock\n"
    "  --to-account          W: apply the text file even if it is another\n"
    "                        account's export\n"
    "  --list                print each account: number, name, level, tab-separated\n"
    "  --fields KEYS|all     --list: these keys instead of name and level\n"
    "  --json                --list, --get: JSON Lines, one object for each account\n"
    "  --csv                 --list, --get: CSV with a header row, texts in UTF-8\n"
    "  --with-account        --get: each line begins with the account\n"
    "  --keys                print each key: type, range, offset, whether W reads it\n"
    "  --utf8                the text is UTF-8; the player file's is CP437\n"
    "  --timeout SECONDS     wait at most SECONDS for another program to let go\n"
    "                        (0: not at all), in place of 60 s for a lock file\n"
    "                        and 10 s for a record or a file held\n"
    "  --recover             only roll back the change that a run which ended\n"
    "                        part way left in the player file's journal\n"
    "  --set-aside           with --recover: rename a journal that is not the\n"
    "                        player file's, or damaged, aside (the time in its\n"
    "                        name), so that writes can go on\n"
    "  -h, --help            this text\n"
    "  --version             the version\n"
    "\n"
    "Exit codes:\n"
    "  0  the job was done\n"
    "  1  the command line was wrong; the usage text (or, for an unknown option,\n"
    "     a pointer to --help) was printed\n"
    "  2  the job could not be done; standard error says why; no file was changed\n"
    "  3  the player file holds no record for the account (or no player of the\n"
    "     name); no file was changed\n";

const char kHelpPointer[] = "heroform: try 'heroform --help' for the options\n";

namespace {

// A whole decimal number from `low` to `high`: white space, an optional
// sign, digits, white space, and nothing else.
std::optional<long> whole_number(std::string_view text, long low, long high) {
  std::size_t i = 0;
  while (i < text.size() && ascii::is_space(text[i])) ++i;
  const SignedDigits number = read_signed_digits(text.substr(i), high + 1L);
  if (number.digits == 0) return std::nullopt;
  i += number.end;
  while (i < text.size() && ascii::is_space(text[i])) ++i;
  if (i != text.size()) return std::nullopt;
  if (number.value < low || number.value > high) return std::nullopt;
  return static_cast<long>(number.value);
}

Invocation refuse(std::string error, Invocation::Action action = Invocation::Action::usage) {
  Invocation refused;
  refused.action = action;
  refused.error = std::move(error);
  return refused;
}

// The longest wait --timeout may ask for: a day.
constexpr long kLongestTimeout = 86400;

void append_separator(std::string& dir) {
  if (!dir.empty() && dir.back() != platform::kSeparator) dir += platform::kSeparator;
}

// A word that is an option: '-' and a letter, or "--" and anything; so
// "-" itself and a number such as -5 (a node number) are none.
bool is_option(std::string_view word) {
  return word.size() > 1 && word[0] == '-' &&
         (word[1] == '-' || (ascii::to_upper(word[1]) >= 'A' && ascii::to_upper(word[1]) <= 'Z'));
}

// The options of the command line, wherever they stand.
struct Options {
  bool help = false, version = false, list = false, file_given = false, keys = false;
  std::string get;
  std::vector<std::string> set;
  std::string fields;
  bool fields_given = false;
  bool recover = false;
  bool set_aside = false;
  std::vector<std::string> words;  // the other words, in order
  std::vector<std::string> where, require;
  std::string apply;
  bool apply_given = false;
};

// Reads an option's value, from "--name=value" or the next word; false
// when there is none.
bool option_value(std::span<const char* const> args, std::size_t& at, std::string_view name,
                  std::string* value) {
  const std::string_view word = args[at];
  if (word.size() > name.size() && word.substr(0, name.size()) == name &&
      word[name.size()] == '=') {
    *value = word.substr(name.size() + 1);
    return true;
  }
  if (at + 1 == args.size()) return false;
  *value = args[++at];
  return true;
}

// Why `keys` names no fields to show, or empty: an unknown key (and the
// closest), a key named twice.
std::string fault_of_keys(const std::string& keys, std::vector<const Field*>* fields) {
  std::string unknown;
  *fields = fields_named(keys, &unknown);
  if (fields->empty()) {
    const Field* closest = closest_key(unknown);
    return "unknown key '" + unknown + "'" +
           (closest ? "; did you mean '" + std::string(closest->key) + "'?"
                    : "; heroform --keys lists the keys");
  }
  if (const Field* twice = named_twice(*fields)) {
    return "key '" + std::string(twice->key) + "' named twice";
  }
  return "";
}

// The accounts of a --get, --set or --list, from the words after lorddir.
bool parse_accounts(std::span<const std::string> words, Invocation& run) {
  for (const std::string& word : words) {
    const auto choice = parse_account(word);
    if (!choice) {
      run.error =
          "account '" + word + "': must be N, N-M, all or @NAME, with N and M from 0 to 32767";
      return false;
    }
    run.accounts.push_back(*choice);
  }
  return true;
}

// The conditions of --where or --require, or false and run.error set.
bool parse_conditions(const std::vector<std::string>& texts, const char* option,
                      std::vector<Condition>& into, Invocation& run) {
  for (const std::string& text : texts) {
    std::string why;
    auto condition = parse_condition(text, &why);
    if (!condition) {
      run.error = std::string("option ") + option + " '" + text + "': " + why;
      return false;
    }
    into.push_back(std::move(*condition));
  }
  return true;
}

// --apply FILE lorddir: the lines of FILE hold the edits, the conditions
// and the accounts.
Invocation finish_apply(Invocation run, const Options& o) {
  if (!o.set.empty() || !o.get.empty() || o.list || !o.where.empty() || !o.require.empty() ||
      o.file_given || run.json || o.fields_given || run.to_account) {
    return refuse("option --apply: takes only -n, --strict and --utf8; its lines hold the rest");
  }
  if (o.words.size() != 1) return refuse("option --apply: needs FILE and lorddir, nothing more");
  run.action = Invocation::Action::set;
  run.apply_file = o.apply;
  run.dir = o.words[0];
  append_separator(run.dir);
  return run;
}

// The job the options and the other words ask for.
Invocation finish(Invocation run, const Options& o) {
  using Action = Invocation::Action;
  const std::span<const std::string> rest = o.words;
  if (o.recover) {
    if (o.list || !o.get.empty() || !o.set.empty() || o.fields_given || o.file_given || run.json ||
        run.csv || run.with_account || o.keys || o.apply_given || !o.where.empty() ||
        !o.require.empty() || run.to_account || run.dry_run || run.strict || run.utf8 ||
        rest.size() != 1) {
      return refuse("option --recover: takes lorddir alone");
    }
    run.set_aside = o.set_aside;
    run.action = Action::recover;
    run.dir = rest[0];
    append_separator(run.dir);
    return run;
  }
  if (o.set_aside) return refuse("option --set-aside: only with --recover");
  if (o.apply_given) return finish_apply(std::move(run), o);
  if (!o.require.empty() && o.set.empty()) return refuse("option --require: only with --set");
  if (!o.where.empty() && o.set.empty() && o.get.empty() && !o.list) {
    return refuse("option --where: only with --set, --get and --list");
  }
  if (!parse_conditions(o.where, "--where", run.where, run) ||
      !parse_conditions(o.require, "--require", run.require, run)) {
    return refuse(run.error);
  }
  if (run.to_account && (o.list || !o.get.empty() || !o.set.empty())) {
    return refuse("option --to-account: only for mode W");
  }
  if ((o.list ? 1 : 0) + (o.get.empty() ? 0 : 1) + (o.set.empty() ? 0 : 1) > 1) {
    return refuse("options --list, --get and --set: one at a time");
  }
  if (o.keys) {
    if (o.list || !o.get.empty() || !o.set.empty() || !rest.empty() || o.fields_given ||
        o.file_given || run.json || run.csv || run.with_account || run.dry_run || run.strict ||
        run.utf8) {
      return refuse("option --keys: takes no other option or argument");
    }
    run.action = Action::keys;
    return run;
  }
  if (!o.list && o.fields_given) return refuse("option --fields: only with --list");
  if (!o.list && o.get.empty() && (run.json || run.csv)) {
    return refuse(run.json ? "option --json: only with --list or --get"
                           : "option --csv: only with --list or --get");
  }
  if (run.json && run.csv) return refuse("options --json and --csv: one at a time");
  if (o.get.empty() && run.with_account) return refuse("option --with-account: only with --get");
  if (o.list || !o.get.empty()) {
    const std::string option = o.list ? "--list" : "--get";
    if (o.file_given || run.dry_run || run.strict) {
      return refuse("option " + option + ": takes no -f, --dry-run or --strict");
    }
    const std::string& keys = o.list ? o.fields : o.get;
    if (!keys.empty()) {
      const std::string fault = fault_of_keys(keys, &run.fields);
      if (!fault.empty()) {
        return refuse("option " + (o.list ? std::string("--fields") : option) + ": " + fault);
      }
    }
  }
  if (!o.set.empty()) {
    if (o.file_given) return refuse("option --set: takes no -f");
    for (const std::string& text : o.set) {
      std::string why;
      auto edit = parse_edit(text, &why);
      if (!edit) return refuse("option --set '" + text + "': " + why);
      run.edits.push_back(std::move(*edit));
    }
  }
  if (o.list || !o.get.empty() || !o.set.empty()) {
    const bool list = o.list;
    if (rest.empty() || (!list && rest.size() < 2)) {
      return refuse(list ? ""
                         : std::string("option ") + (o.get.empty() ? "--set" : "--get") +
                               ": needs lorddir and an ACCOUNT");
    }
    if (!parse_accounts(rest.subspan(1), run)) return refuse(run.error);
    run.action = list ? Action::list : o.get.empty() ? Action::set : Action::get;
    run.dir = rest[0];
    append_separator(run.dir);
    return run;
  }
  if (rest.size() < 4) return run;

  const std::string_view mode = rest[0];
  if (mode == "R" || mode == "r") {
    run.action = Action::export_record;
  } else if (mode == "W" || mode == "w") {
    run.action = Action::import_record;
  } else {
    return refuse("mode '" + std::string(mode) + "': must be R or W");
  }
  if (run.action == Action::export_record && (run.dry_run || run.strict || run.to_account)) {
    return refuse(std::string(run.dry_run  ? "option --dry-run"
                              : run.strict ? "option --strict"
                                           : "option --to-account") +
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
  run.file_named = o.file_given;
  if (!o.file_given) run.text_file = text_file_name(run.node);
  return run;
}

}  // namespace

Invocation parse_command_line(std::span<const char* const> args) {
  // Help and version as the first word, whatever follows.
  if (args.size() >= 2) {
    const std::string_view first = args[1];
    if (first == "-h" || first == "--help") return refuse("", Invocation::Action::help);
    if (first == "--version") return refuse("", Invocation::Action::version);
  }
  Invocation run;
  Options o;
  bool options_ended = false;
  for (std::size_t at = args.empty() ? 0 : 1; at < args.size(); ++at) {
    const std::string_view word = args[at];
    const auto named = [&word](std::string_view name) {
      return word == name ||
             (word.starts_with(name) && word.size() > name.size() && word[name.size()] == '=');
    };
    if (options_ended || !is_option(word)) {
      o.words.emplace_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "-h" || word == "--help") {
      o.help = true;
    } else if (word == "--version") {
      o.version = true;
    } else if (word == "-f" || named("--file")) {
      const bool given = word == "-f" ? at + 1 < args.size() && (run.text_file = args[++at], true)
                                      : option_value(args, at, "--file", &run.text_file);
      if (!given || run.text_file.empty()) return refuse("option -f: needs a file name");
      // The lock file's name is the file's with its last character made X:
      // a name that ends in X (in either case) would be its own lock file,
      // which the lock's take-over would delete.
      if (run.text_file.back() == 'X' || run.text_file.back() == 'x') {
        return refuse("option -f: '" + run.text_file +
                      "' ends in X and would be its own lock file; choose another name");
      }
      o.file_given = true;
    } else if (word == "-n" || word == "--dry-run") {
      run.dry_run = true;
    } else if (word == "--strict") {
      run.strict = true;
    } else if (word == "--list") {
      o.list = true;
    } else if (word == "--recover") {
      o.recover = true;
    } else if (word == "--set-aside") {
      o.set_aside = true;
    } else if (word == "--json") {
      run.json = true;
    } else if (word == "--csv") {
      run.csv = true;
    } else if (word == "--with-account") {
      run.with_account = true;
    } else if (word == "--keys") {
      o.keys = true;
    } else if (word == "--utf8") {
      run.utf8 = true;
    } else if (named("--get")) {
      if (!option_value(args, at, "--get", &o.get) || o.get.empty()) {
        return refuse("option --get: needs KEY[,KEY...]");
      }
    } else if (named("--set")) {
      std::string edit;
      if (!option_value(args, at, "--set", &edit)) return refuse("option --set: needs an EDIT");
      o.set.push_back(std::move(edit));
    } else if (named("--where") || named("--require")) {
      const bool where = named("--where");
      std::string condition;
      if (!option_value(args, at, where ? "--where" : "--require", &condition)) {
        return refuse(std::string("option ") + (where ? "--where" : "--require") +
                      ": needs a COND");
      }
      (where ? o.where : o.require).push_back(std::move(condition));
    } else if (named("--apply")) {
      if (!option_value(args, at, "--apply", &o.apply) || o.apply.empty()) {
        return refuse("option --apply: needs a FILE");
      }
      o.apply_given = true;
    } else if (word == "--to-account") {
      run.to_account = true;
    } else if (named("--fields")) {
      if (!option_value(args, at, "--fields", &o.fields) || o.fields.empty()) {
        return refuse("option --fields: needs KEY[,KEY...] or all");
      }
      o.fields_given = true;
    } else if (named("--timeout")) {
      std::string seconds;
      const auto limit = option_value(args, at, "--timeout", &seconds)
                             ? whole_number(seconds, 0, kLongestTimeout)
                             : std::nullopt;
      if (!limit) {
        return refuse("option --timeout: needs SECONDS, a whole number from 0 to " +
                      std::to_string(kLongestTimeout));
      }
      run.timeout_seconds = static_cast<int>(*limit);
    } else {
      return refuse("unknown option '" + std::string(word) + "'", Invocation::Action::bad_option);
    }
  }
  if (o.help) return refuse("", Invocation::Action::help);
  if (o.version) return refuse("", Invocation::Action::version);
  return finish(std::move(run), std::move(o));
}
