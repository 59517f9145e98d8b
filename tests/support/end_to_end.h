// What the end-to-end tables share: laying out a directory, running the
// program in it as every build's table does, and reading the directory
// back.
//
// By default the tables run build/heroform. With HEROFORM_EXE set they run
// that program instead, through HEROFORM_RUNNER when it is set too: that is
// how tools/test-windows.sh runs heroform.exe under wine. Two things may
// differ there, and only they: the console's lines end in CR LF on Windows
// (compared as LF), and where a case marks the reason as the system's own
// words, only the "heroform: what:" part of the message is compared.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace testing_support {

// A directory's content: relative path (with "/") to bytes; a path that
// ends in "/" is a directory.
using Tree = std::map<std::string, std::string>;

struct Target {
  std::string program;
  std::string runner;  // empty: run the program itself
  char separator = '/';
};

const Target& target();

// "%/" in an expected text stands for the directory separator that the
// program appends to the game directory.
std::string with_separator(std::string text);

// Runs the target in `cwd` with `input` on its standard input; the console
// lines of a Windows build come back with LF line ends, unless `raw_out`
// asks for standard output's bytes as they are.
RunResult run_target(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& input = "", bool raw_out = false);

void lay_out(const TempDir& dir, const Tree& tree);
Tree read_tree(const TempDir& dir);

// The messages on standard error as a case expects them; `system_words`:
// the reason after "heroform: what: " is the system's own.
void expect_errors(const std::string& got, const std::string& want, bool system_words);

}  // namespace testing_support
