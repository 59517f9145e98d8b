// The command line: heroform [options] R/W nodenum acctnum lorddir, or
// heroform --list lorddir.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct Invocation {
  enum class Action { export_record, import_record, list, usage, help, version };
  Action action = Action::usage;
  std::int16_t node = 0;
  std::int16_t account = 0;
  std::string dir;        // empty, or ending in the directory separator
  std::string text_file;  // -f: the text file instead of heroform.<node>; "-" for stdin/stdout
  bool dry_run = false;   // -n: mode W without the write, printing what would change
  bool strict = false;    // --strict: mode W refuses any line not applied as written
  std::string error;      // why the command line was refused, if it was
};

// Checks the arguments (the program name first) before anything is done.
Invocation parse_command_line(std::span<const char* const> args);

// The text file of the job: -f's, or heroform.<node> in the current directory.
std::string text_file_name(const Invocation& job);

// The six lines printed when the command line is wrong.
extern const char kUsageText[];
// --help: the usage text, then the options and the exit codes.
extern const char kHelpText[];
