// The end-to-end table's case and its check: lay out a directory, run the
// program in it, and compare the exit code, standard output, standard
// error and every entry and byte of the directory afterwards.
//
// By default the tables run build/heroform. With HEROFORM_EXE set they run
// that program instead, through HEROFORM_RUNNER when it is set too: that is
// how tools/test-windows.sh runs heroform.exe under wine. Standard output
// and standard error are compared byte for byte on both builds; only where
// a case marks the reason as the system's own words is just the
// "heroform: what:" part of the message compared there.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/tree.h"

namespace testing_support {

struct Target {
  std::string program;
  std::string runner;  // empty: run the program itself
  char separator = '/';
};

const Target& target();

// "%/" in an expected text stands for the directory separator that the
// program appends to the game directory.
std::string with_separator(std::string text);

// Runs the target in `cwd` with `input` on its standard input and `env`
// added to its environment. Through a runner (wine) `env` is left out: the
// runner's locale decides only how it hands the program its arguments,
// which tools/test-windows.sh makes UTF-8.
RunResult run_target(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& input = "", const std::vector<std::string>& env = {});

// Whether the target is the Windows build.
inline bool windows_target() { return target().separator != '/'; }

// The messages on standard error as a case expects them; `system_words`:
// the reason after "heroform: what: " is the system's own.
void expect_errors(const std::string& got, const std::string& want, bool system_words);

struct Case {
  std::string name;
  std::vector<std::string> args;  // "%D" stands for the directory's absolute path
  std::string input;              // standard input
  Tree before;
  int exit_code;
  std::string out;  // its bytes
  std::string err;  // its bytes; "%/" is the separator, "%D" the directory
  Tree after;
  bool system_words = false;  // the reason after "heroform: what: " is the system's
  // The case needs names that differ only in case, or a message that names
  // the file as the directory spells it: only a file system that tells such
  // names apart shows that, so the Windows build, whose file system finds a
  // name in any case itself, skips it.
  bool case_sensitive_names = false;
  // Bounds of the run's wall time.
  double min_seconds = 0;
  double max_seconds = 0;  // 0: no bound
  // The arguments' bytes beyond ASCII are CP437 characters, as a CP437
  // console types them for the POSIX build. A Windows program is given the
  // characters themselves: the Windows build gets them in UTF-8 (which the
  // runner turns into those characters). Its messages, like its reports,
  // are CP437 where no console says otherwise, as the POSIX build's.
  bool cp437_arguments = false;
  // Standard error of the Windows build where it differs (a file name
  // whose characters CP437 lacks shows them as '?').
  std::string err_windows = "";
  // Added to the run's environment (the locale: see run_target).
  std::vector<std::string> env = {};
};

void PrintTo(const Case& c, std::ostream* os);

// Runs the case in a fresh directory and checks all of it.
void check_case(const Case& c);

class EndToEnd : public testing::TestWithParam<Case> {};

// The test name of a row.
std::string case_name(const testing::TestParamInfo<Case>& param);

}  // namespace testing_support
