// The command line: heroform R/W nodenum acctnum lorddir.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct Invocation {
  enum class Action { export_record, import_record, usage, help, version };
  Action action = Action::usage;
  std::int16_t node = 0;
  std::int16_t account = 0;
  std::string dir;    // empty, or ending in the directory separator
  std::string error;  // why the command line was refused, if it was
};

// Checks the arguments (the program name first) before anything is done.
Invocation parse_command_line(std::span<const char* const> args);

extern const char kUsageText[];
