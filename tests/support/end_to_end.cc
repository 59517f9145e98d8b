/*
 * Runs the program under test as a separate process in a fresh temporary directory and compares
 * what comes back with a Case. check_case lays out the files, expands the placeholders and times
 * the run; run_target starts the program, through a runner if one is set, and expect_errors
 * compares its error text. They share the target, whose path separator also decides which checks
 * apply.
 */
#include "support/end_to_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "text/cp437.h"

namespace testing_support {

// Chosen at the first call and kept, so later changes to the environment have no effect.
// HEROFORM_RUNNER counts only when HEROFORM_EXE is set and not empty.
const Target& target() {
  static const Target t = [] {
    Target found{HEROFORM_BINARY, "", '/'};
    if (const char* exe = std::getenv("HEROFORM_EXE"); exe && *exe) {
      found.program = exe;
      found.separator = '\\';  // the only other build is the Windows one
      if (const char* runner = std::getenv("HEROFORM_RUNNER"); runner && *runner) {
        found.runner = runner;
      }
    }
    return found;
  }();
  return t;
}

std::string with_separator(std::string text) {
  for (std::size_t at = 0; (at = text.find("%/", at)) != std::string::npos;) {
    text.replace(at, 2, 1, target().separator);
  }
  return text;
}

RunResult run_target(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& input, const std::vector<std::string>& env) {
  const Target& t = target();
  if (t.runner.empty()) return run_program(t.program, args, cwd, input, env);
  // The runner gets the program as its first argument, ahead of the test's own.
  std::vector<std::string> all{t.program};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(t.runner, all, cwd, input);
}

// With system_words on the Windows build, only the text through the second ": " must match: for
// "heroform: a.txt: No such file" that is the 17 characters "heroform: a.txt: ".
void expect_errors(const std::string& got, const std::string& want, bool system_words) {
  const std::string err = with_separator(want);
  if (system_words && target().separator != '/') {
    // "heroform: what: " and then the system's own words, on one line.
    const std::string prefix = err.substr(0, err.find(": ", err.find(": ") + 2) + 2);
    EXPECT_EQ(got.substr(0, prefix.size()), prefix);
    // The first newline must be the last character, so a second line fails.
    EXPECT_EQ(got.find('\n'), got.size() - 1) << got;
  } else {
    EXPECT_EQ(got, err);
  }
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string case_name(const testing::TestParamInfo<Case>& param) { return param.param.name; }

namespace {

std::string with_directory(std::string text, const std::string& dir) {
  // Stepping past the inserted directory keeps a "%D" within its own name from being expanded
  // again without end.
  for (std::size_t at = 0; (at = text.find("%D", at)) != std::string::npos; at += dir.size()) {
    text.replace(at, 2, dir);
  }
  return text;
}

}  // namespace

void check_case(const Case& c) {
  if (c.case_sensitive_names && target().separator != '/') {
    GTEST_SKIP() << "a Windows file system finds names in any case itself";
  }
  // The characters a Windows user types where a CP437 console gives bytes.
  const bool typed = c.cp437_arguments && target().separator != '/';
  const auto as_typed = [typed](const std::string& text) {
    return typed ? cp437_to_utf8(text) : text;
  };
  TempDir dir;
  lay_out(dir.path(), c.before);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(as_typed(with_directory(a, dir.path())));
  const auto begin = std::chrono::steady_clock::now();
  const RunResult result = run_target(args, dir.path(), c.input, c.env);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.out, c.out);
  expect_errors(result.err,
                with_directory(windows_target() && !c.err_windows.empty() ? c.err_windows : c.err,
                               dir.path()),
                c.system_words);
  EXPECT_EQ(snapshot(dir.path()), c.after);
  EXPECT_GE(seconds, c.min_seconds);
  // A max_seconds of zero means no upper limit.
  if (c.max_seconds > 0) {
    EXPECT_LT(seconds, c.max_seconds);
  }
}

}  // namespace testing_support
