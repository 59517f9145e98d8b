// The one table of the command line's options: each option's name, its
// letter, its argument, the jobs that take it and its help line. Parsing,
// the refusal of options that do not go together, --help's option list
// and each job's usage line are all made from it; the completion scripts
// and the manual page are checked against it.
//
// An option is one row here, and the code of the job that reads it
// (command_line.cc reads a given option by its name).
#pragma once

#include <span>
#include <string>
#include <string_view>

// The jobs a command line can ask for, as bits, so that a row names all
// the jobs that take its option.
using Jobs = unsigned;
inline constexpr Jobs kExport = 1u << 0;       // mode R
inline constexpr Jobs kImport = 1u << 1;       // mode W
inline constexpr Jobs kList = 1u << 2;         // --list
inline constexpr Jobs kGet = 1u << 3;          // --get
inline constexpr Jobs kSet = 1u << 4;          // --set
inline constexpr Jobs kApply = 1u << 5;        // --apply
inline constexpr Jobs kKeys = 1u << 6;         // --keys
inline constexpr Jobs kRecover = 1u << 7;      // --recover
inline constexpr Jobs kImportRows = 1u << 8;   // --import
inline constexpr Jobs kBackup = 1u << 9;       // --backup
inline constexpr Jobs kRestore = 1u << 10;     // --restore
inline constexpr Jobs kCheck = 1u << 11;       // --check
inline constexpr Jobs kAddAccount = 1u << 12;  // --add-account
inline constexpr Jobs kHelp = 1u << 13;        // -h, --help: wins over every other word
inline constexpr Jobs kVersion = 1u << 14;     // --version: wins over all but --help
inline constexpr Jobs kEveryJob = (1u << 15) - 1;
// The jobs that work on the game's files.
inline constexpr Jobs kFileJobs = kExport | kImport | kList | kGet | kSet | kApply | kRecover |
                                  kImportRows | kBackup | kRestore | kCheck | kAddAccount;

struct OptionRow {
  std::string_view name;      // "--file"
  char letter = 0;            // 'f' for "-f", or 0
  std::string_view argument;  // "FILE"; empty for an option that takes none
  Jobs jobs = 0;              // the jobs that take the option
  Jobs asks = 0;              // the job the option asks for, if it names one (and no
                              // other job that takes it is asked for)
  bool repeats = false;       // may be given again; each one is kept, in order
  std::string_view group;     // the options of one group exclude each other
  std::string_view help;      // --help's text for it, wrapped there
};

// The options, in --help's order.
std::span<const OptionRow> option_table();

// The row of the option of this name ("--file") or letter ("-f"), or null.
const OptionRow* find_option(std::string_view word);

// A job's row: the option that asks for it (none for R and W), how the
// messages name it, and the words that follow its options.
struct JobRow {
  Jobs jobs;
  std::string_view name;   // "mode R", "--get"
  std::string_view words;  // "lorddir ACCOUNT..."
};
std::span<const JobRow> job_table();
const JobRow& job_row(Jobs job);

// "--get", "mode R or mode W", ...: the jobs of `jobs`, as a message names them.
std::string job_names(Jobs jobs);

// The usage lines, one a job ("Usage: heroform ..."), each listing the
// options its job takes.
std::string usage_lines();
// --help's option list, "Options:" and a line or more for each row.
std::string option_help();
