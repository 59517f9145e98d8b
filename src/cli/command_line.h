// The command line: heroform [options] R/W nodenum acctnum lorddir,
// heroform --get/--set ... lorddir ACCOUNT..., or heroform --list lorddir
// [ACCOUNT...]. Options may stand anywhere before "--".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/accounts.h"
#include "record/player_record.h"
#include "text/condition.h"
#include "text/field_edit.h"
#include "text/line_template.h"
#include "text/report_order.h"

struct Invocation {
  enum class Action {
    export_record,
    import_record,
    list,
    get,
    set,
    usage,    // R/W's words missing or wrong: the usage text on standard output
    refused,  // any other fault of the command line: its line and the pointer to --help
    help,
    version,
    keys,
    recover,
    import_rows,
    backup,
    restore,
    check,
    add_account
  };
  Action action = Action::usage;
  std::int16_t node = 0;
  std::int16_t account = 0;
  std::string dir;            // empty, or ending in the directory separator
  std::string text_file;      // R/W: -f's file, "-" for stdin/stdout, or heroform.<node>
  bool file_named = false;    // -f: the text file's name is the user's
  bool dry_run = false;       // -n: W or --set without the write, printing what would change
  bool strict = false;        // --strict: W and --set refuse anything not applied as written
  bool set_aside = false;     // --recover --set-aside: a journal not the file's renamed aside
  bool clamp = false;         // --clamp: --set holds a result beyond its field's range
  bool utf8 = false;          // --utf8: the text form is UTF-8, the record's CP437
  bool cp437 = false;         // --cp437: the command line and the reports are CP437
  bool bom = false;           // --bom: JSON and CSV begin with the UTF-8 mark
  bool json = false;          // --list --json, --get --json
  bool csv = false;           // --list --csv, --get --csv
  bool with_account = false;  // --get --with-account: the account first on each line
  std::vector<const Field*> fields;     // --get's keys, or --list --fields
  std::vector<FieldEdit> edits;         // --set's, in order
  std::vector<AccountChoice> accounts;  // --get, --set, --list: the ACCOUNT words
  std::string error;                    // why the command line was refused, if it was
  std::vector<Condition> where;    // --where: the accounts of --set, --get, --list that meet all
  std::vector<Condition> require;  // --require: what every account of --set must meet
  std::string apply_file;          // --apply: the file of --set lines ("-": standard input)
  bool to_account = false;         // --to-account: W applies another account's export
  std::optional<int> timeout_seconds;  // --timeout: the longest wait for another party
  bool with_version = false;           // --with-version: --list, --get show each record's version
  std::string import_file;             // --import: JSON Lines or CSV ("-": standard input)
  bool force = false;                  // --force: --import applies rows of an older version too
  std::string copy_file;               // --backup FILE, --restore FILE: the player file's copy
  std::optional<std::int64_t> from;    // --add-account --from N: the account copied
  ReportOrder order;                   // --sort, --desc, --limit of --list and --get
  std::optional<LineTemplate> line;    // --format: the line of --list and --get
  std::vector<const Field*> sums;      // --sum: the keys --list and --get add up
};

// Checks the arguments (the program name first) before anything is done.
Invocation parse_command_line(std::span<const char* const> args);

// The six lines printed on standard output when R/W's words are missing.
extern const char kUsageText[];
// --help: the usage text, each job's usage line, the options (all three
// made from the option table) and the exit codes.
const std::string& help_text();
// The line after the message of a command line refused.
extern const char kHelpPointer[];
